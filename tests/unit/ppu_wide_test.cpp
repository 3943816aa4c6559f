// Wide view: the 256-pixel lines and what they show outside the screen.
#include <cstdlib>
#include <string>

#include "game/wide_profile.h"
#include "ppu_fixture.h"
#include "ppu/ppu_render.h"

namespace {

constexpr int LINE = 456;

class PpuWide : public PpuFixture {
protected:
    void SetUp() override
    {
        PpuFixture::SetUp();
        opt.view = VIEW_WIDE;
    }

    void TearDown() override
    {
        unsetenv("QD_WIDE_NOMASK");
        PpuFixture::TearDown();
    }

    // The wide column that shows a screen x.
    static int col(int screen_x) { return screen_x + WIDE_EXTRA; }

    // Writes a tile-map byte the way the game does, so it counts as current.
    static void game_map(bool second, int c, int r, uint8_t t)
    {
        mem_write((uint16_t)((second ? 0x9C00 : 0x9800) + r * 32 + c), t);
    }

    static std::string row(int ly) { return digits(ppu_wide[ly], WIDE_W); }
};

std::string rep(const std::string &s, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += s;
    return out;
}

std::string fill(int n, char c)
{
    return std::string(n, c);
}

// Columns 48-207 are the normal picture, records included, whatever the scene.
TEST_F(PpuWide, CentreRepeatsTheNormalPicture)
{
    struct Case {
        uint8_t lcdc, scx, scy, wx, wy;
        bool hud;
    };
    const Case cases[] = {
        {0xF7, 13, 200, 60, 30, false}, {0xE3, 250, 7, 3, 0, false}, {0xB3, 0, 0, 7, 136, true},
        {0x82, 99, 99, 7, 0, false},    {0xFB, 200, 180, 7, 136, true},
    };
    ppu_random_scene(777);
    for (int i = 0; i < 0x800; i++)
        map_gen[i] = (i % 3) ? screen_gen : 0;

    for (const Case &c : cases) {
        gb.io[IO_LCDC] = c.lcdc;
        gb.io[IO_SCX] = c.scx;
        gb.io[IO_SCY] = c.scy;
        gb.io[IO_WX] = c.wx;
        gb.io[IO_WY] = c.wy;
        hud_window = c.hud;
        int window_line = 0;
        for (int ly = 0; ly < 144; ly++) {
            SCOPED_TRACE("LCDC " + std::to_string(c.lcdc) + " line " + std::to_string(ly));
            bool window = (c.lcdc & 0x21) == 0x21 && c.wx <= 166 && ly >= c.wy;
            PixelSource narrow_src[160], wide_src[WIDE_W];
            std::string narrow = render(ly, window_line, window, narrow_src);
            std::string wide = render_wide(ly, window_line, window, wide_src);
            ASSERT_EQ(wide.substr(WIDE_EXTRA, 160), narrow);
            for (int x = 0; x < 160; x++) {
                const PixelSource &a = narrow_src[x], &b = wide_src[col(x)];
                ASSERT_EQ(a.bg_pos, b.bg_pos) << x;
                ASSERT_EQ(a.bg_index, b.bg_index) << x;
                ASSERT_EQ(a.bg_shade, b.bg_shade) << x;
                ASSERT_EQ(a.obj_pos, b.obj_pos) << x;
                ASSERT_EQ(a.obj_index, b.obj_index) << x;
                ASSERT_EQ(a.obj_shade, b.obj_shade) << x;
                ASSERT_EQ(a.obj_flags, b.obj_flags) << x;
            }
            window_line += window;
        }
    }
}

TEST_F(PpuWide, LeftoversOfEarlierScreensStayHidden)
{
    solid(1, 2);
    solid(2, 3);
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 32; c++)
            game_map(false, c, r, 1);
    // a new screen: only the visible part is drawn again, plus one entry
    ppu_lcdc_write(LCDC_ON & 0x7F);
    ppu_lcdc_write(LCDC_ON);
    for (int r = 0; r < 18; r++)
        for (int c = 0; c < 20; c++)
            game_map(false, c, r, 1);
    game_map(false, 25, 0, 2);
    game_map(false, 24, 1, 0);
    game_map(false, 31, 0, 2); // where map x -8 would wrap to

    wide_has_content = false;
    EXPECT_EQ(render_wide(0), fill(48, '0') + fill(160, '2') + fill(40, '0') + fill(8, '3'));
    EXPECT_TRUE(wide_has_content);

    // current entries of colour 0 are drawn, but are no content
    wide_has_content = false;
    EXPECT_EQ(render_wide(8), fill(48, '0') + fill(160, '2') + fill(48, '0'));
    EXPECT_FALSE(wide_has_content);

    // the mask follows the map position, not the screen position
    gb.io[IO_SCX] = 16;
    EXPECT_EQ(render_wide(8), fill(32, '0') + fill(16, '2') + fill(160, '2') + fill(48, '0'));
}

TEST_F(PpuWide, PlayScreenShowsThePlayfieldAndStretchesTheStatusBar)
{
    // Nothing on the maps counts as current: the playfield bounds decide.
    solid(1, 1);
    tile(2, {"33000000"});
    solid(3, 2);
    tile(4, {"00000033"});
    solid(5, 3);
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 32; c++)
            map(false, c, r, 1);
    map(true, 0, 0, 2);
    for (int c = 1; c < 19; c++)
        map(true, c, 0, 3);
    map(true, 19, 0, 4);

    ppu_lcdc_write(0xF3);
    gb.io[IO_WX] = wide_profile.hud_wx;
    gb.io[IO_WY] = wide_profile.hud_wy;
    gb.io[IO_SCX] = 40;
    gb.io[IO_SCY] = 200;
    sprite(0, 16 + 20, 250, 5); // past the playfield: drawn left of the screen
    sprite(1, 16 + 20, 200, 5); // inside it: right of the screen
    run(144 * LINE);
    EXPECT_TRUE(hud_window);

    // screen x -48 .. -41 is map x -8 .. -1, outside the playfield
    std::string field = fill(8, '0') + fill(248, '1');
    EXPECT_EQ(row(10), field);
    // map y 272 and below is outside it too
    EXPECT_EQ(row(80), fill(48, '0') + fill(160, '1') + fill(48, '0'));

    std::string sprites = field;
    sprites.replace(col(-14), 8, "33333333");
    sprites.replace(col(192), 8, "33333333");
    EXPECT_EQ(row(20), sprites);

    std::string bar = rep("33000000", 6) + "33000000" + fill(144, '2') + "00000033" + rep("00000033", 6);
    for (int ly = 136; ly < 144; ly++)
        EXPECT_EQ(row(ly), bar) << ly;
}

TEST_F(PpuWide, NoMaskShowsEveryMapEntry)
{
    for (bool nomask : {false, true}) {
        SCOPED_TRACE(nomask);
        reset();
        opt.view = VIEW_WIDE;
        solid(1, 1);
        solid(2, 2);
        solid(3, 3);
        for (int r = 0; r < 2; r++)
            for (int c = 20; c < 32; c++)
                map(false, c, r, c < 26 ? 2 : 1);
        for (int c = 20; c < 26; c++)
            map(true, c, 0, 3);
        gb.io[IO_WX] = 7;
        gb.io[IO_WY] = 8;
        if (nomask)
            setenv("QD_WIDE_NOMASK", "", 1);
        else
            unsetenv("QD_WIDE_NOMASK");
        ppu_lcdc_write(0xF3);
        run(10 * LINE);
        std::string left = fill(48, nomask ? '1' : '0');
        EXPECT_EQ(row(0), left + fill(160, '0') + fill(48, nomask ? '2' : '0'));
        EXPECT_EQ(row(8), left + fill(160, '0') + fill(48, nomask ? '3' : '0'));
    }
}

TEST_F(PpuWide, WindowOutsideTheScreenNeedsCurrentMapEntries)
{
    solid(1, 1);
    solid(3, 3);
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 32; c++) {
            game_map(false, c, r, 1);
            map(true, c, r, 3); // written before the game set this screen up
        }
    for (int c = 0; c < 20; c++)
        game_map(true, c, 0, 0);
    game_map(true, 21, 0, 3);
    gb.io[IO_LCDC] = 0xF3;
    gb.io[IO_WX] = 7;
    gb.io[IO_SCX] = 0;

    // outside the screen, stale window entries blank the background under them
    PixelSource src[WIDE_W];
    std::string right = fill(8, '0') + fill(8, '3') + fill(32, '0');
    EXPECT_EQ(render_wide(0, 0, true, src), fill(48, '0') + fill(160, '0') + right);
    EXPECT_EQ(src[col(160)].bg_tile, -1);
    EXPECT_EQ(src[col(160)].bg_index, 0);
    EXPECT_EQ(src[col(168)].bg_index, 3);

    // window pixels are no content
    for (int c = 0; c < 32; c++)
        map_gen[32 + c] = 0;
    wide_has_content = false;
    EXPECT_EQ(render_wide(8, 0, true), fill(48, '0') + fill(160, '0') + right);
    EXPECT_FALSE(wide_has_content);

    // a sprite outside is
    solid(5, 2);
    sprite(0, 16 + 8, 8 + 200, 5);
    EXPECT_EQ(render_wide(8, 0, true).substr(col(200), 8), "22222222");
    EXPECT_TRUE(wide_has_content);
}

TEST_F(PpuWide, SpritesClipAtTheWideEdges)
{
    solid(5, 3);
    sprite(0, 16, 4, 5);   // screen x -4: now visible
    sprite(1, 16, 0, 5);   // screen x -8
    sprite(2, 16, 212, 5); // screen x 204: half beyond the right edge
    std::string line = render_wide(0);
    EXPECT_EQ(line.substr(col(-9), 13), "0" + fill(12, '3'));
    EXPECT_EQ(line.substr(WIDE_W - 5), "0" + fill(4, '3'));
}

// The renderer without records works on masks, the one with records pixel
// by pixel as the rules read: over random scenes, map entries current or
// left over, the play screen or not, the no-mask switch and window
// positions from the far left to past the screen, both must show the same
// line and agree on whether it showed anything outside the screen.
TEST_F(PpuWide, PlainLinesMatchTheRecordedOnes)
{
    uint32_t seed = 31;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (uint8_t)(seed >> 16);
    };
    const uint8_t wxs[] = {0, 3, 7, 8, 50, 107, 159, 166, 167, 200, 214, 215};
    for (int scene = 0; scene < 48; scene++) {
        ppu_random_scene(5000 + scene);
        for (int i = 0; i < 40; i++)
            gb.oam[4 * i] = (uint8_t)(next() % 170);
        for (int i = 0; i < 0x800; i++)
            map_gen[i] = (next() & 3) ? screen_gen : screen_gen - 1;
        gb.io[IO_SCX] = next();
        gb.io[IO_SCY] = next();
        gb.io[IO_WX] = wxs[scene % 12];
        gb.io[IO_BGP] = (scene & 1) ? 0xE4 : next();
        gb.io[IO_OBP0] = next();
        gb.io[IO_OBP1] = next();
        gb.io[IO_LCDC] = (uint8_t)(0x80 | (next() & 0x7F) | ((scene & 2) ? 0x21 : 0));
        hud_window = scene % 3 == 0;
        ppu_state.wide_nomask = scene % 5 == 1;
        for (int ly = 0; ly < 144; ly++) {
            SCOPED_TRACE("scene " + std::to_string(scene) + " line " + std::to_string(ly));
            const bool window = ly >= 20;
            PixelSource src[WIDE_W];
            wide_has_content = false;
            const std::string recorded = render_wide(ly, ly - 20, window, src);
            const bool recorded_content = wide_has_content;
            wide_has_content = false;
            ASSERT_EQ(render_wide(ly, ly - 20, window), recorded);
            ASSERT_EQ(wide_has_content, recorded_content);
        }
    }
}

} // namespace
