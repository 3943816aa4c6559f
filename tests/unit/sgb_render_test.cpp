// The Super Game Boy screen: colour conversion, cell colouring, the border
// with flips, palettes and transparent pixels, and the mask modes with their
// freeze copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gb.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"
#include "sgb_support.h"

using namespace sgbtest;

namespace {

constexpr int W = 256, H = 224;

class SgbRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = opt;
        opt = Options{};
        opt.sgb = true;
        sgb_reset();
        // Shades vary inside every cell, so misplaced pixels show.
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < 160; x++)
                ppu_shades[y][x] = (uint8_t)((x + 2 * y + x / 8) & 3);
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < WIDE_W; x++)
                ppu_wide[y][x] = (uint8_t)((x * 3 + y) & 3);
        // Twelve distinct colours; colour 0 shared.
        send_command(command(SGB_PAL01, {0x00, 0x7C, 0x1F, 0, 0xE0, 0x03, 0x08, 0x21, 0x10, 0x42, 0x18, 0x63,
                                         0x3F, 0x00}));
        send_command(command(SGB_PAL23, {0x00, 0x7C, 0xFF, 0x03, 0xFF, 0x7F, 0x21, 0x04, 0x00, 0x04, 0x20, 0x00,
                                         0x01, 0x00}));
        // Cell palettes p = (cx + cy) mod 4.
        for (int cy = 0; cy < 18; cy++)
            for (int cx = 0; cx < 20; cx++)
                sgb_state.attr[cy][cx] = (uint8_t)((cx + cy) & 3);
    }
    void TearDown() override
    {
        opt = saved_;
        sgb_reset();
    }

    static std::vector<uint32_t> render()
    {
        std::vector<uint32_t> img((size_t)W * H, 0x12345678);
        sgb_render(img.data());
        return img;
    }
    static std::vector<uint32_t> render_wide()
    {
        std::vector<uint32_t> img((size_t)WIDE_W * 144, 0x12345678);
        sgb_render_wide(img.data());
        return img;
    }
    // The coloured picture pixel the mask-off rule gives.
    static uint32_t live(int x, int y)
    {
        const int s = ppu_shades[y][x];
        return s == 0 ? sgb_backdrop() : sgb_color_argb(sgb_state.pal[sgb_state.attr[y / 8][x / 8]][s]);
    }

    Options saved_{};
};

// Writes tile `t` so that pixel (c, r) has colour index index(c, r).
template <class F> void put_tile(int t, F index)
{
    uint8_t *d = &sgb_state.border_tiles[32 * t];
    memset(d, 0, 32);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const int ci = index(c, r);
            const uint8_t bit = (uint8_t)(0x80 >> c);
            if (ci & 1) d[2 * r] |= bit;
            if (ci & 2) d[2 * r + 1] |= bit;
            if (ci & 4) d[16 + 2 * r] |= bit;
            if (ci & 8) d[17 + 2 * r] |= bit;
        }
}

void border_palettes()
{
    for (int i = 0; i < 64; i++)
        sgb_state.border_pal[i] = (uint16_t)(0x0421 * (i % 16) + 0x1000 * (i / 16) + 1);
}

} // namespace

TEST(SgbColour, SnesToArgb)
{
    struct Case {
        uint16_t snes;
        uint32_t argb;
    };
    const Case cases[] = {
        {0x0000, 0xFF000000}, {0x001F, 0xFFFF0000}, {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF},
        {0x7FFF, 0xFFFFFFFF}, {0xFFFF, 0xFFFFFFFF}, {0x8000, 0xFF000000}, {0x0421, 0xFF080808},
        {0x2108, 0xFF424242}, {0x0010, 0xFF840000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sgb_color_argb(c.snes), c.argb) << std::hex << c.snes;
}

TEST_F(SgbRender, NoBorderPictureAt48x40OnTheBackdrop)
{
    EXPECT_EQ(sgb_backdrop(), 0xFF0000FF);
    const std::vector<uint32_t> img = render();
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool pic = x >= 48 && x < 208 && y >= 40 && y < 184;
            ASSERT_EQ(img[(size_t)(y * W + x)], pic ? live(x - 48, y - 40) : sgb_backdrop()) << x << "," << y;
        }
    // Spot checks against the colours sent: cell (1, 0) uses palette 1,
    // whose colour 2 is 0x6318; cell (0, 0) palette 0, colour 3 0x2108.
    int x = 9, y = 0;
    ASSERT_EQ(ppu_shades[y][x], 2);
    EXPECT_EQ(img[(size_t)((40 + y) * W + 48 + x)], 0xFFC6C6C6);
    x = 3;
    ASSERT_EQ(ppu_shades[y][x], 3);
    EXPECT_EQ(img[(size_t)((40 + y) * W + 48 + x)], 0xFF424242);

    // A new colour 0 changes the margin and every shade-0 pixel.
    send_command(command(SGB_PAL01, {0x1F, 0x00}));
    const std::vector<uint32_t> after = render();
    EXPECT_EQ(after[0], 0xFFFF0000);
    EXPECT_EQ(after[(size_t)(223 * W + 255)], 0xFFFF0000);
    for (x = 0; ppu_shades[5][x] != 0; x++) {}
    EXPECT_EQ(after[(size_t)(45 * W + 48 + x)], 0xFFFF0000) << "shade 0 at (" << x << ", 5)";
}

TEST_F(SgbRender, PixelColourAccessorClampsTheCell)
{
    EXPECT_EQ(sgb_pixel_color(25, -3, 2), sgb_color_argb(sgb_state.pal[sgb_state.attr[0][19]][2]));
    EXPECT_EQ(sgb_pixel_color(-1, 40, 3), sgb_color_argb(sgb_state.pal[sgb_state.attr[17][0]][3]));
    EXPECT_EQ(sgb_pixel_color(7, 7, 0), sgb_backdrop());
    EXPECT_EQ(sgb_pixel_color(2, 1, 1), sgb_color_argb(sgb_state.pal[3][1]));
}

TEST_F(SgbRender, BorderTilesFlipsPalettesAndHoles)
{
    border_palettes();
    // Tile 1: index (c + 2r) mod 16, with (0, 0) = 0 a hole. Tile 2: all 0.
    // Tile 0x83 (upper half): solid 5.
    put_tile(1, [](int c, int r) { return (c + 2 * r) & 15; });
    put_tile(2, [](int, int) { return 0; });
    put_tile(0x83, [](int, int) { return 5; });
    struct Cell {
        int tx, ty;
        uint16_t entry;
    };
    // Palette numbers as games write them (4-7 in bits 10-12) and the ignored
    // bits 8, 9 and 13 set in some entries.
    const Cell cells[] = {
        {0, 0, 0x0001 | 4 << 10},           {1, 0, 0x4001 | 5 << 10},  {2, 0, 0x8001 | 6 << 10},
        {3, 0, 0xC001 | 7 << 10 | 0x2300},  {31, 27, 0x0083 | 4 << 10}, {8, 7, 0x0001 | 5 << 10},
        {9, 7, 0x0083 | 6 << 10},
    };
    for (int i = 0; i < 1024; i++)
        sgb_state.border_map[i] = 2; // transparent everywhere else
    for (const Cell &c : cells)
        sgb_state.border_map[c.ty * 32 + c.tx] = c.entry;
    // Rows 28-31 lie below the screen: a solid tile there must not show.
    for (int i = 28 * 32; i < 1024; i++)
        sgb_state.border_map[i] = 0x0083;
    sgb_state.has_border = true;
    EXPECT_TRUE(sgb_has_border());

    const std::vector<uint32_t> img = render();
    for (const Cell &c : cells) {
        SCOPED_TRACE(testing::Message() << "cell " << c.tx << "," << c.ty);
        const int tile = c.entry & 0xFF, pal = c.entry >> 10 & 3;
        const bool h = c.entry & 0x4000, v = c.entry & 0x8000;
        for (int r = 0; r < 8; r++)
            for (int col = 0; col < 8; col++) {
                const int sc = h ? 7 - col : col, sr = v ? 7 - r : r; // pixel of the tile shown here
                const int ci = tile == 0x83 ? 5 : (sc + 2 * sr) & 15;
                const int x = 8 * c.tx + col, y = 8 * c.ty + r;
                const bool pic = x >= 48 && x < 208 && y >= 40 && y < 184;
                const uint32_t under = pic ? live(x - 48, y - 40) : sgb_backdrop();
                const uint32_t want = ci ? sgb_color_argb(sgb_state.border_pal[16 * pal + ci]) : under;
                ASSERT_EQ(img[(size_t)(y * W + x)], want) << col << "," << r;
            }
    }
    // Cells (8, 7) and (9, 7) cover picture pixels (16-31, 16-23): the hole
    // of tile 1 shows the picture, the rest hides it.
    EXPECT_EQ(img[(size_t)(56 * W + 64)], live(16, 16));
    EXPECT_NE(img[(size_t)(56 * W + 72)], live(24, 16));
    // Everything with the transparent tile is what lies beneath.
    EXPECT_EQ(img[(size_t)(100 * W + 100)], live(52, 60));
    EXPECT_EQ(img[(size_t)(220 * W + 10)], sgb_backdrop());

    EXPECT_EQ(sgb_border_entry(3, 0), cells[3].entry);
    EXPECT_EQ(sgb_border_entry(35, -32), cells[3].entry) << "coordinates are masked";
    EXPECT_EQ(sgb_border_color(6, 5), sgb_color_argb(sgb_state.border_pal[16 * 2 + 5]));
    EXPECT_EQ(sgb_border_color(-1, 17), sgb_color_argb(sgb_state.border_pal[16 * 3 + 1]));
    EXPECT_EQ(sgb_border_tile(0x183), &sgb_state.border_tiles[32 * 0x83]);
}

TEST_F(SgbRender, MaskModesAndFreezeCopies)
{
    opt.view = VIEW_WIDE;
    // A freeze before any frame shows opaque black.
    sgb_state.mask_mode = 1;
    std::vector<uint32_t> img = render();
    EXPECT_EQ(img[(size_t)(40 * W + 48)], 0xFF000000u);
    EXPECT_EQ(render_wide()[0], 0xFF000000u);
    sgb_state.mask_mode = 0;

    sgb_frame(); // the picture of this frame becomes the freeze copy
    const std::vector<uint32_t> normal = render(), wide = render_wide();
    uint8_t saved[144][160];
    memcpy(saved, ppu_shades, sizeof saved);
    memset(ppu_shades, 3, sizeof ppu_shades);
    memset(ppu_wide, 3, sizeof ppu_wide);

    struct Step {
        int mask;
        const char *picture; // "live", "frozen", "black", "backdrop"
        const char *wide;
    };
    // MASK_EN 1 after 2 keeps black in the 256 x 224 screen, while the wide
    // view keeps the last unmasked picture; 3 after that freezes the backdrop.
    const Step steps[] = {
        {1, "frozen", "frozen"}, {2, "black", "black"},       {1, "black", "frozen"},
        {3, "backdrop", "backdrop"}, {1, "backdrop", "frozen"}, {0, "live", "live"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "MASK_EN " << s.mask);
        send_command(command(SGB_MASK_EN, {(uint8_t)s.mask}));
        sgb_frame();
        img = render();
        std::vector<uint32_t> w = render_wide();
        for (int y = 0; y < 144; y += 7)
            for (int x = 0; x < 160; x += 3) {
                const uint32_t got = img[(size_t)((40 + y) * W + 48 + x)];
                const std::string p = s.picture;
                const uint32_t want = p == "live" ? live(x, y)
                                      : p == "frozen" ? normal[(size_t)((40 + y) * W + 48 + x)]
                                      : p == "black"  ? 0xFF000000u
                                                      : sgb_backdrop();
                ASSERT_EQ(got, want) << x << "," << y;
            }
        for (int y = 0; y < 144; y += 7)
            for (int x = 0; x < WIDE_W; x += 3) {
                const uint32_t got = w[(size_t)(y * WIDE_W + x)];
                const std::string p = s.wide;
                const uint32_t want = p == "live" ? sgb_pixel_color(std::clamp(x / 8 - 6, 0, 19), y / 8, 3)
                                      : p == "frozen" ? wide[(size_t)(y * WIDE_W + x)]
                                      : p == "black"  ? 0xFF000000u
                                                      : sgb_backdrop();
                ASSERT_EQ(got, want) << x << "," << y;
            }
    }
    memcpy(ppu_shades, saved, sizeof saved);
}

TEST_F(SgbRender, FreezeSurvivesAViewSwitch)
{
    // Frozen in the original view, where no wide lines are drawn: the wide
    // view shows the frozen picture in its centre, not stale lines.
    opt.view = VIEW_ORIGINAL;
    sgb_frame();
    const std::vector<uint32_t> normal = render();
    send_command(command(SGB_MASK_EN, {1}));
    memset(ppu_shades, 3, sizeof ppu_shades);
    sgb_frame();
    opt.view = VIEW_WIDE;
    const std::vector<uint32_t> w = render_wide();
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            ASSERT_EQ(w[(size_t)(y * WIDE_W + 48 + x)], normal[(size_t)((40 + y) * W + 48 + x)]) << x << "," << y;
}
