// Picture processor: mode timing, STAT interrupts, LCD on/off and the
// 160-pixel line renderer.
#include <cstring>
#include <string>

#include "ppu_fixture.h"

namespace {

constexpr int LINE = 456;

using PpuTiming = PpuFixture;
using PpuStat = PpuFixture;
using PpuLcd = PpuFixture;
using PpuBackground = PpuFixture;
using PpuWindow = PpuFixture;
using PpuSprites = PpuFixture;
using PpuRecords = PpuFixture;

int stat_mode()
{
    // The low two bits of STAT hold the mode; they must agree with gb.ppu_mode.
    return gb.io[IO_STAT] & 3;
}

TEST_F(PpuTiming, ModesLinesAndVblankFollowTheFrame)
{
    struct Point {
        int dot; // since the LCD was switched on
        int ly, mode, frames;
    };
    const Point points[] = {
        {0, 0, 2, 0},
        {76, 0, 2, 0},
        {80, 0, 3, 0},
        {248, 0, 3, 0},
        {252, 0, 0, 0},
        {452, 0, 0, 0},
        {LINE, 1, 2, 0},
        {143 * LINE + 252, 143, 0, 0},
        {144 * LINE - 4, 143, 0, 0},
        {144 * LINE, 144, 1, 1},
        {153 * LINE, 153, 1, 1},
        {CYCLES_PER_FRAME - 4, 153, 1, 1},
        {CYCLES_PER_FRAME, 0, 2, 1},
        {CYCLES_PER_FRAME + 80, 0, 3, 1},
        {CYCLES_PER_FRAME + 144 * LINE, 144, 1, 2},
    };
    uint64_t frames0 = gb.frame_count;
    int elapsed = 0;
    for (const Point &p : points) {
        // The flags are cleared before the run, so a VBlank flag seen afterwards was raised on the
        // way to this point and is not left over from an earlier one.
        gb.io[IO_IF] = 0;
        run(p.dot - elapsed);
        elapsed = p.dot;
        SCOPED_TRACE("dot " + std::to_string(p.dot));
        EXPECT_EQ(gb.io[IO_LY], p.ly);
        EXPECT_EQ(gb.ppu_mode, p.mode);
        EXPECT_EQ(stat_mode(), p.mode);
        EXPECT_EQ(gb.frame_count - frames0, (uint64_t)p.frames);
        // The remainder makes the test hold in the second frame too: 70224 + 65664 leaves 65664,
        // which is 144 * LINE.
        bool vblank_entry = p.dot % CYCLES_PER_FRAME == 144 * LINE;
        EXPECT_EQ((gb.io[IO_IF] & INT_VBLANK) != 0, vblank_entry);
    }
}

TEST_F(PpuTiming, OneLargeTickRunsEveryTransitionInOrder)
{
    solid(0, 2);
    gb.io[IO_STAT] = 0x08; // HBlank source
    ppu_tick(300);         // mode 2 -> 3 -> 0 with the line rendered
    EXPECT_EQ(gb.io[IO_LY], 0);
    EXPECT_EQ(gb.ppu_mode, 0);
    EXPECT_EQ(gb.ppu_dot, 300);
    EXPECT_EQ(digits(ppu_shades[0], 160), std::string(160, '2'));
    EXPECT_TRUE(gb.io[IO_IF] & INT_STAT);

    // Three times 456 dots end at the same dot of a later line, so ppu_dot stays 300 while LY
    // rises by 3.
    ppu_tick(3 * LINE); // three whole lines, each rendered
    EXPECT_EQ(gb.io[IO_LY], 3);
    EXPECT_EQ(gb.ppu_dot, 300);
    for (int ly = 1; ly <= 3; ly++)
        EXPECT_EQ(digits(ppu_shades[ly], 160), std::string(160, '2')) << ly;

    uint64_t frames0 = gb.frame_count;
    gb.io[IO_IF] = 0;
    solid(0, 1);
    ppu_tick(CYCLES_PER_FRAME); // across the vertical blank, back to the same spot
    EXPECT_EQ(gb.frame_count, frames0 + 1);
    EXPECT_TRUE(gb.io[IO_IF] & INT_VBLANK);
    EXPECT_EQ(gb.io[IO_LY], 3);
    EXPECT_EQ(gb.ppu_mode, 0);
    EXPECT_EQ(gb.ppu_dot, 300);
    EXPECT_EQ(digits(ppu_shades[143], 160), std::string(160, '1'));
    EXPECT_EQ(digits(ppu_shades[3], 160), std::string(160, '1'));
}

// STAT requests counted over one whole frame, starting in mode 3 of line 0
// with the line low. Only rising edges of the combined line request.
TEST_F(PpuStat, RequestsOnlyOnRisingEdges)
{
    struct Case {
        const char *name;
        uint8_t sources, lyc;
        int requests;
    };
    const Case cases[] = {
        {"hblank", 0x08, 200, 144},
        {"vblank", 0x10, 200, 1},
        {"oam, none at line 144", 0x20, 200, 144},
        {"hblank runs into vblank", 0x18, 200, 144},
        {"hblank and oam merge", 0x28, 200, 145},
        {"oam after vblank merges", 0x30, 200, 144},
        {"coincidence", 0x40, 10, 1},
        {"coincidence joins hblank", 0x48, 10, 143},
        {"coincidence inside vblank", 0x50, 150, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Dot 80 is the start of mode 3, where none of the mode sources is active, so counting
        // begins with the line low.
        run(80);
        gb.io[IO_LYC] = c.lyc;
        // The source bits are replaced while the low three bits, the mode and the coincidence
        // flag, are kept.
        gb.io[IO_STAT] = (uint8_t)((gb.io[IO_STAT] & 7) | c.sources);
        gb.io[IO_IF] = 0;
        int requests = 0;
        for (int dots = 0; dots < CYCLES_PER_FRAME; dots += 4) {
            ppu_tick(4);
            if (gb.io[IO_IF] & INT_STAT)
                requests++;
            // Clearing the flag after each 4-dot step lets the next rising edge be seen as a new
            // request.
            gb.io[IO_IF] = 0;
        }
        EXPECT_EQ(requests, c.requests);
    }
}

TEST_F(PpuStat, LycWriteTakesEffectAtTheNextTick)
{
    run(5 * LINE + 100);
    gb.io[IO_STAT] = (uint8_t)((gb.io[IO_STAT] & 7) | 0x40);
    ppu_tick(4);
    gb.io[IO_IF] = 0;
    EXPECT_FALSE(gb.io[IO_STAT] & 0x04);

    // The store goes straight into the register array, so the comparison waits for the next tick;
    // until then the flag keeps its old value.
    gb.io[IO_LYC] = 5;
    EXPECT_FALSE(gb.io[IO_STAT] & 0x04);
    ppu_tick(4);
    EXPECT_TRUE(gb.io[IO_STAT] & 0x04);
    EXPECT_TRUE(gb.io[IO_IF] & INT_STAT);
    EXPECT_TRUE(gb.stat_line);

    gb.io[IO_IF] = 0;
    // The falling edge clears the coincidence flag and the combined line but requests no
    // interrupt.
    gb.io[IO_LYC] = 6;
    ppu_tick(4);
    EXPECT_FALSE(gb.io[IO_STAT] & 0x04);
    EXPECT_FALSE(gb.io[IO_IF] & INT_STAT);
    EXPECT_FALSE(gb.stat_line);
}

TEST_F(PpuLcd, SwitchingOffBlanksThePictureAndKeepsFramesComing)
{
    solid(0, 3);
    // through a vertical blank, so that the count starts at the switch-off
    run(CYCLES_PER_FRAME + 50 * LINE + 300);
    ASSERT_EQ(digits(ppu_shades[49], 160), std::string(160, '3'));
    gb.window_line = 7;
    uint32_t gen = screen_gen;

    ppu_lcdc_write(LCDC_ON & 0x7F);
    EXPECT_EQ(screen_gen, gen + 1);
    EXPECT_EQ(gb.io[IO_LY], 0);
    EXPECT_EQ(gb.ppu_mode, 0);
    EXPECT_EQ(stat_mode(), 0);
    EXPECT_EQ(gb.window_line, 7);
    for (int ly = 0; ly < 144; ly++)
        ASSERT_EQ(digits(ppu_shades[ly], 160), std::string(160, '0')) << ly;

    // frozen registers, but a frame every 70224 dots
    gb.io[IO_LYC] = 3;
    gb.io[IO_STAT] |= 0x78;
    gb.io[IO_IF] = 0;
    uint8_t stat = gb.io[IO_STAT];
    uint64_t frames0 = gb.frame_count;
    run(CYCLES_PER_FRAME - 4);
    EXPECT_EQ(gb.frame_count, frames0);
    run(4);
    EXPECT_EQ(gb.frame_count, frames0 + 1);
    run(CYCLES_PER_FRAME);
    EXPECT_EQ(gb.frame_count, frames0 + 2);
    EXPECT_EQ(gb.io[IO_LY], 0);
    EXPECT_EQ(gb.io[IO_STAT], stat);
    EXPECT_EQ(gb.io[IO_IF], 0);

    // on again: a fresh frame at line 0, STAT evaluated at once
    run(1000);
    gb.io[IO_LYC] = 0;
    ppu_lcdc_write(LCDC_ON);
    EXPECT_EQ(gb.io[IO_LY], 0);
    EXPECT_EQ(gb.ppu_dot, 0);
    EXPECT_EQ(gb.ppu_mode, 2);
    EXPECT_EQ(stat_mode(), 2);
    EXPECT_EQ(gb.window_line, 0);
    EXPECT_TRUE(gb.io[IO_STAT] & 0x04);
    EXPECT_TRUE(gb.io[IO_IF] & INT_STAT);
    frames0 = gb.frame_count;
    run(144 * LINE - 4);
    EXPECT_EQ(gb.frame_count, frames0);
    run(4);
    EXPECT_EQ(gb.frame_count, frames0 + 1);
}

// The count toward the next frame with the LCD off restarts at a switch-off
// only when the LCD reached its vertical blank since it was switched on; the
// dots of a switch-on that did not reach it go on counting.
TEST_F(PpuLcd, OffCountRestartsOnlyAfterAVerticalBlank)
{
    struct Case {
        const char *name;
        int off_before; // dots off before the switch-on
        int on_for;     // dots on before the switch-off
        int frame_in;   // dots from that switch-off to the next frame
    };
    const Case cases[] = {
        {"on through a whole frame", 1000, CYCLES_PER_FRAME, CYCLES_PER_FRAME},
        {"on past its vertical blank", 30000, 144 * LINE + 8, CYCLES_PER_FRAME},
        {"on for a moment", 70000, 0, CYCLES_PER_FRAME - 70000},
        {"on for part of a frame", 30000, 100 * LINE + 40, CYCLES_PER_FRAME - 30000 - (100 * LINE + 40)},
        {"off and on for more than a frame", 30000, 144 * LINE - 4, 4},
    };
    for (const Case &c : cases) {
        reset();
        ppu_lcdc_write(LCDC_ON & 0x7F);
        run(c.off_before);
        ppu_lcdc_write(LCDC_ON);
        run(c.on_for);
        ppu_lcdc_write(LCDC_ON & 0x7F);
        const uint64_t frames0 = gb.frame_count;
        run(c.frame_in - 4);
        EXPECT_EQ(gb.frame_count, frames0) << c.name;
        run(4);
        EXPECT_EQ(gb.frame_count, frames0 + 1) << c.name;
    }

    // From power-on (the LCD on without a switch-on), the first switch-off
    // starts the count afresh.
    ppu_reset();
    gb.io[IO_LCDC] = LCDC_ON;
    run(20 * LINE);
    ppu_lcdc_write(LCDC_ON & 0x7F);
    const uint64_t frames0 = gb.frame_count;
    run(CYCLES_PER_FRAME - 4);
    EXPECT_EQ(gb.frame_count, frames0) << "after power-on";
    run(4);
    EXPECT_EQ(gb.frame_count, frames0 + 1) << "after power-on";
}

// A game that switches the LCD on and off without pause never reaches a
// vertical blank nor stays off for a frame; it still gets one frame for
// every 70224 dots, on and off alike, each within a few dots of its time.
TEST_F(PpuLcd, SwitchingOnAndOffWithoutPauseKeepsFramesComing)
{
    const uint64_t frames0 = gb.frame_count;
    int dots = 0;
    while (dots < 10 * CYCLES_PER_FRAME + 40) {
        ppu_lcdc_write(LCDC_ON & 0x7F);
        run(32);
        ppu_lcdc_write(LCDC_ON);
        run(20);
        dots += 52;
        ASSERT_EQ(gb.frame_count - frames0, (uint64_t)((dots - 20) / CYCLES_PER_FRAME)) << dots;
    }
    EXPECT_EQ(gb.frame_count, frames0 + 10);
}

TEST_F(PpuLcd, OtherLcdcWritesLeaveTimingAndPictureAlone)
{
    solid(0, 2);
    run(50 * LINE + 300);
    uint32_t gen = screen_gen;
    // Bit 0 turns the background off. This is a change of LCDC that does not touch the LCD switch,
    // so the position in the frame and the lines already drawn must stay.
    ppu_lcdc_write(LCDC_ON & ~0x01);
    EXPECT_EQ(gb.io[IO_LCDC], LCDC_ON & ~0x01);
    EXPECT_EQ(gb.io[IO_LY], 50);
    EXPECT_EQ(gb.ppu_dot, 300);
    EXPECT_EQ(gb.ppu_mode, 0);
    EXPECT_EQ(screen_gen, gen);
    EXPECT_EQ(ppu_shades[49][0], 2);
}

TEST_F(PpuBackground, TileDataAddressing)
{
    struct Case {
        uint8_t lcdc, tile;
        int offset;
    };
    // With LCDC bit 4 set, the tile number counts up from VRAM offset 0. With it clear, the number
    // is signed and counts from 0x1000: 0x80 is -128, so 0x1000 - 128 * 16 = 0x0800, and 0xFF is
    // -1, giving 0x0FF0.
    const Case cases[] = {
        {0x91, 0x00, 0x0000}, {0x91, 0x7F, 0x07F0}, {0x91, 0xFF, 0x0FF0}, {0x81, 0x00, 0x1000},
        {0x81, 0x7F, 0x17F0}, {0x81, 0x80, 0x0800}, {0x81, 0xFF, 0x0FF0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lcdc) + " tile " + std::to_string(c.tile));
        // All 384 tiles start as colour 1, so data fetched from a wrong address shows as 1 instead
        // of 3.
        for (int t = 0; t < 0x180; t++)
            solid(t, 1);
        tile_at(c.offset, {"33333333"});
        map(false, 0, 0, c.tile);
        map(false, 1, 0, 0x40); // a tile no case looks at
        gb.io[IO_LCDC] = c.lcdc;
        EXPECT_EQ(render(0).substr(0, 9), "333333331");
    }
}

TEST_F(PpuBackground, PixelOrderRowsAndScrolling)
{
    tile(1, {"01230000", "11111111", "22222222", "00003210", "11111111", "11111111", "11111111", "11111111"});
    map(false, 0, 0, 1);
    EXPECT_EQ(render(0).substr(0, 9), "012300000");
    EXPECT_EQ(render(3).substr(0, 9), "000032100");
    gb.io[IO_SCX] = 2;
    gb.io[IO_SCY] = 1;
    EXPECT_EQ(render(2).substr(0, 7), "0032100");
}

TEST_F(PpuBackground, ScrollWrapsAt256)
{
    solid(0, 0);
    solid(1, 1);
    solid(2, 2);
    solid(3, 3);
    map(false, 31, 31, 1);
    map(false, 0, 31, 2);
    map(false, 31, 0, 3);
    gb.io[IO_SCX] = 252;
    gb.io[IO_SCY] = 250;
    EXPECT_EQ(render(5).substr(0, 12), "111122222222");
    EXPECT_EQ(render(6).substr(0, 12), "333300000000");
}

TEST_F(PpuBackground, MapSelectBits)
{
    solid(1, 1);
    solid(2, 2);
    map(false, 0, 0, 1);
    map(true, 0, 0, 2);
    gb.io[IO_WX] = 7;
    struct Case {
        uint8_t lcdc;
        bool window;
        char shown;
    };
    // Bit 3 picks the background's map and bit 6 the window's. The last two cases set just the
    // other layer's bit or just their own, so a renderer that mixed the two up would show the
    // wrong digit.
    const Case cases[] = {{0x93, false, '1'}, {0x9B, false, '2'}, {0xBB, true, '1'}, {0xF3, true, '2'}};
    for (const Case &c : cases) {
        gb.io[IO_LCDC] = c.lcdc;
        EXPECT_EQ(render(0, 0, c.window)[0], c.shown) << (int)c.lcdc;
    }
}

TEST_F(PpuBackground, DisabledShowsColourZeroAndNeverHidesSprites)
{
    solid(0, 2);
    solid(1, 1);
    gb.io[IO_BGP] = 0xE7; // colour 0 is shade 3
    gb.io[IO_LCDC] = LCDC_ON & ~0x01;
    // The background tile is solid colour 2, which would hide this sprite if it were still looked
    // at. With bit 0 clear, the background counts as colour 0, and the sprite at X 20 shows in
    // columns 12 to 19.
    sprite(0, 16, 20, 1, 0x80); // behind the background
    std::string expect(160, '3');
    expect.replace(12, 8, "11111111");
    EXPECT_EQ(render(0, 0, false), expect);
}

TEST_F(PpuWindow, PositionAndOwnRowCounter)
{
    solid(0, 3);
    tile(1, {"00112233"});
    solid(2, 2);
    for (int c = 0; c < 32; c++) {
        map(true, c, 0, 1);
        map(true, c, 1, 2);
    }
    gb.io[IO_LCDC] = 0xF3;
    struct Case {
        uint8_t wx;
        int ly, window_line;
        const char *start; // from column `at`
        int at;
    };
    const Case cases[] = {
        {7, 0, 0, "0011223300", 0},     {3, 0, 0, "2233001122", 0},   {20, 0, 0, "33300112233", 10},
        {166, 0, 0, "30", 158},         {7, 100, 0, "00112233", 0}, // the counter, not LY, picks the row
        {7, 0, 10, "22222222", 0},
    };
    for (const Case &c : cases) {
        gb.io[IO_WX] = c.wx;
        EXPECT_EQ(render(c.ly, c.window_line, true).substr(c.at, strlen(c.start)), c.start)
            << "WX " << (int)c.wx << " LY " << c.ly;
    }
}

// Whether the window is drawn, decided per line, and how far its counter gets.
TEST_F(PpuWindow, DrawDecisionAndCounterOverAFrame)
{
    struct Case {
        uint8_t lcdc, wx, wy;
        int lines;     // window lines drawn in the frame
        char last_col; // shade at column 159 of the last line
    };
    // WX 166 still draws one column, so the counter runs through 144 lines, while WX 167 draws
    // none and leaves it at 0. WY 100 gives 144 - 100 = 44 lines. Clearing either the background
    // bit (0xF2) or the window bit (0xD3) keeps the counter still as well.
    const Case cases[] = {
        {0xF3, 166, 0, 144, '1'}, {0xF3, 167, 0, 0, '0'}, {0xF3, 7, 100, 44, '1'},
        {0xF3, 7, 144, 0, '0'},   {0xF2, 7, 0, 0, '0'},   {0xD3, 7, 0, 0, '0'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("LCDC " + std::to_string(c.lcdc) + " WX " + std::to_string(c.wx) + " WY " +
                     std::to_string(c.wy));
        reset();
        solid(0, 0);
        solid(1, 1);
        for (int col = 0; col < 32; col++)
            for (int r = 0; r < 32; r++)
                map(true, col, r, 1);
        ppu_lcdc_write(c.lcdc);
        gb.io[IO_WX] = c.wx;
        gb.io[IO_WY] = c.wy;
        run(144 * LINE);
        EXPECT_EQ(gb.window_line, c.lines);
        EXPECT_EQ(ppu_shades[143][159], c.last_col - '0');
        // Ten more lines finish the vertical blank, and the counter is back at 0 for the next
        // frame.
        run(10 * LINE);
        EXPECT_EQ(gb.window_line, 0);
    }
}

TEST_F(PpuWindow, ResumesAfterLinesWithoutWindow)
{
    solid(0, 0);
    for (int t = 1; t <= 3; t++) {
        solid(t, t);
        for (int c = 0; c < 32; c++)
            map(true, c, t - 1, (uint8_t)t);
    }
    ppu_lcdc_write(0xF3);
    gb.io[IO_WX] = 7;
    run(10 * LINE);
    ppu_lcdc_write(0xD3); // window off for ten lines
    run(10 * LINE);
    ppu_lcdc_write(0xF3);
    run(7 * LINE);
    const struct {
        int ly;
        int shade;
    } lines[] = {{0, 1}, {7, 1}, {9, 2}, {10, 0}, {19, 0}, {20, 2}, {25, 2}, {26, 3}};
    for (auto l : lines)
        EXPECT_EQ(ppu_shades[l.ly][0], l.shade) << "line " << l.ly;
    EXPECT_EQ(gb.window_line, 17);
}

TEST_F(PpuSprites, TenPerLineCountOffscreenOnes)
{
    solid(1, 3);
    // X 0 lies wholly left of the screen, and 168 and 200 wholly right of it. The ten places of a
    // line are given out by Y and OAM order, so these invisible sprites still use them up.
    for (int offscreen_x : {0, 168, 200}) {
        SCOPED_TRACE(offscreen_x);
        for (int i = 0; i < 10; i++)
            sprite(i, 16, offscreen_x, 1);
        sprite(10, 16, 50, 1);
        EXPECT_EQ(render(0).substr(42, 8), "00000000");
        sprite(3, 40, offscreen_x, 1); // now off the line: the 11th gets in
        EXPECT_EQ(render(0).substr(42, 8), "33333333");
        EXPECT_EQ(render(24).substr(42, 8), "00000000");
    }
}

TEST_F(PpuSprites, OverlapPriority)
{
    solid(1, 1);
    solid(2, 2);
    tile(3, {"33330000"});

    sprite(2, 16, 20, 2); // same X: the lower OAM index is on top
    sprite(5, 16, 20, 1);
    EXPECT_EQ(render(0).substr(12, 8), "22222222");
    sprite(2, 16, 20, 1);
    sprite(5, 16, 20, 2);
    EXPECT_EQ(render(0).substr(12, 8), "11111111");

    // The two sprites of the first part have to go; a Y of 0 puts an entry above the screen.
    memset(gb.oam, 0, sizeof gb.oam);
    sprite(0, 16, 24, 1); // smaller X wins whatever the OAM order
    // Sprite 1 covers columns 12 to 19 and sprite 0 columns 16 to 23. In the overlap the smaller X
    // wins despite the higher index.
    sprite(1, 16, 20, 2);
    EXPECT_EQ(render(0).substr(12, 12), "222222221111");

    sprite(1, 16, 20, 3); // the winner's transparent pixels show the other
    EXPECT_EQ(render(0).substr(12, 12), "333311111111");
}

TEST_F(PpuSprites, FlipsPalettesAndTallSprites)
{
    // The marked corners of the two tiles all differ, so a wrong flip, row or tile half cannot
    // give the expected digits by accident.
    tile(4, {"11000000", "01000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000033"});
    tile(5, {"22200000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000222"});
    struct Case {
        const char *name;
        uint8_t lcdc, tile, attr;
        int ly;
        const char *shown;
    };
    const Case cases[] = {
        {"plain", 0x93, 4, 0x00, 0, "11000000"},        {"second row", 0x93, 4, 0x00, 1, "01000000"},
        {"x flip", 0x93, 4, 0x20, 0, "00000011"},       {"y flip", 0x93, 4, 0x40, 0, "00000033"},
        {"both flips", 0x93, 4, 0x60, 0, "33000000"},   {"OBP1", 0x93, 4, 0x10, 0, "22000000"},
        {"tall top", 0x97, 5, 0x00, 0, "11000000"},     {"tall bottom", 0x97, 5, 0x00, 8, "22200000"},
        {"tall y flip", 0x97, 4, 0x40, 0, "00000222"},  {"tall y flip bottom", 0x97, 4, 0x40, 15, "11000000"},
        {"tall x flip", 0x97, 4, 0x20, 15, "22200000"}, {"8 high ends at row 7", 0x93, 4, 0x00, 8, "00000000"},
    };
    for (const Case &c : cases) {
        gb.io[IO_LCDC] = c.lcdc;
        sprite(0, 16, 8, c.tile, c.attr);
        EXPECT_EQ(render(c.ly).substr(0, 8), c.shown) << c.name;
    }
}

TEST_F(PpuSprites, BehindBackgroundAndMasking)
{
    tile(0, {"00001111"});
    solid(1, 3);
    tile(2, {"22002200"});
    // Attribute bit 7 puts the sprite behind the background: it shows over colour 0 on the left
    // and is covered by colour 1 on the right.
    sprite(0, 16, 8, 1, 0x80);
    EXPECT_EQ(render(0).substr(0, 8), "33331111");
    sprite(0, 16, 8, 1, 0x00);
    EXPECT_EQ(render(0).substr(0, 8), "33333333");

    // A sprite pixel hidden behind the background does not hide the
    // lower-priority sprite drawn earlier at the same place.
    sprite(0, 16, 8, 2, 0x80);
    // Both sprites have the same X, so sprite 0 ranks first. It shows in columns 0 and 1, is
    // transparent in 2 and 3, and is covered by the background in 4 and 5; sprite 1 fills all the
    // places where sprite 0 does not show.
    sprite(1, 16, 8, 1, 0x00);
    EXPECT_EQ(render(0).substr(0, 8), "22333333");
}

TEST_F(PpuSprites, ClippedAtTheScreenEdges)
{
    tile(1, {"11112222"});
    // A sprite's left edge is at column X - 8. X 4 leaves its right half in columns 0 to 3, and X
    // 164 leaves its left half in columns 156 to 159.
    sprite(0, 16, 4, 1);
    sprite(1, 16, 164, 1);
    std::string line = render(0);
    EXPECT_EQ(line.substr(0, 5), "22220");
    EXPECT_EQ(line.substr(155, 5), "01111");
}

TEST_F(PpuRecords, RecordedRenderMatchesThePlainOne)
{
    ppu_random_scene(12345);
    gb.io[IO_WX] = 60;
    gb.io[IO_SCX] = 13;
    gb.io[IO_SCY] = 200;
    // Together the values cover both sprite heights, both tile numberings, both window maps and a
    // line with the background off.
    for (uint8_t lcdc : {0xF7, 0xE3, 0x82, 0xB3}) {
        gb.io[IO_LCDC] = lcdc;
        for (int ly = 0; ly < 144; ly++) {
            PixelSource src[160];
            bool window = ly >= 30;
            ASSERT_EQ(render(ly, ly - 30, window, src), render(ly, ly - 30, window)) << (int)lcdc << " " << ly;
        }
    }
}

TEST_F(PpuRecords, DescribeEveryPixel)
{
    tile(1, {"00000000", "00000000", "00000000", "01230123", "00000000", "00000000", "00000000", "00000000"});
    tile(2, {"00000000", "00000000", "33221100", "00000000", "00000000", "00000000", "00000000", "00000000"});
    tile(3, {"12300000"});
    for (int c = 0; c < 32; c++) {
        map(false, c, 0, 1);
        map(true, c, 0, 2);
    }
    gb.io[IO_BGP] = 0x1B; // index i shows shade 3 - i
    gb.io[IO_SCX] = 3;
    gb.io[IO_SCY] = 2;
    gb.io[IO_WX] = 7 + 100;
    gb.io[IO_LCDC] = 0xF3;
    sprite(0, 16, 8 + 40, 3, 0x30);  // X flip, OBP1: at screen x 40-47
    sprite(1, 16, 8 + 120, 3, 0x80); // behind the window at x 120-127

    PixelSource src[160];
    // The fill value makes skipped fields visible. Pixels without a sprite must be written too,
    // with tile -1 and zero flags, and not left as they were.
    memset(src, 0xAB, sizeof src);
    // The intern table is emptied before the render, so the tile ids in the records come from this
    // line. tile_interned then turns an id back into the tile's bytes, palette and kind.
    tile_intern_reset();
    render(1, 2, true, src);

    // background x = 2: bx = 5, by = 3
    EXPECT_EQ(src[2].bg_pos, (3 << 3) | 5);
    EXPECT_EQ(src[2].bg_index, 1);
    EXPECT_EQ(src[2].bg_shade, 2);
    const InternedTile *bg = tile_interned(src[2].bg_tile);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(memcmp(bg->bytes, gb.vram + 16, 16), 0);
    EXPECT_EQ(bg->palette, 0x1B);
    EXPECT_EQ(bg->kind, 0);
    EXPECT_EQ(src[2].obj_tile, -1);
    EXPECT_EQ(src[2].obj_flags, 0);
    EXPECT_EQ(src[2].obj_pos, 0);
    // window x = 101: column 1 of window row 2
    EXPECT_EQ(src[101].bg_pos, (2 << 3) | 1);
    EXPECT_EQ(src[101].bg_index, 3);
    EXPECT_EQ(src[101].bg_shade, 0);

    // x-flipped sprite: screen x 47 is tile-data column 0, index 1, shown
    EXPECT_EQ(src[47].obj_pos, (1 << 3) | 0);
    EXPECT_EQ(src[47].obj_index, 1);
    EXPECT_EQ(src[47].obj_shade, (0x1B >> 2) & 3);
    EXPECT_EQ(src[47].obj_flags, PIX_OBJ_XFLIP | PIX_OBJ_SHOWN | PIX_OBJ_OBP1);
    const InternedTile *obj = tile_interned(src[47].obj_tile);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(memcmp(obj->bytes, gb.vram + 48, 16), 0);
    EXPECT_EQ(obj->palette, gb.io[IO_OBP1]);
    EXPECT_EQ(obj->kind, 1);
    // the window's tile is a different one
    EXPECT_NE(src[101].bg_tile, src[2].bg_tile);
    // its transparent pixels are recorded, not shown
    EXPECT_EQ(src[40].obj_pos, (1 << 3) | 7);
    EXPECT_EQ(src[40].obj_index, 0);
    EXPECT_EQ(src[40].obj_flags, PIX_OBJ_XFLIP | PIX_OBJ_OBP1);

    // behind a non-zero window pixel: recorded as hidden
    EXPECT_EQ(src[120].bg_index, 1);
    EXPECT_EQ(src[120].obj_index, 1);
    EXPECT_EQ(src[120].obj_flags, PIX_OBJ_BEHIND);
    // behind a zero one: shown
    EXPECT_EQ(src[122].bg_index, 0);
    EXPECT_EQ(src[122].obj_index, 3);
    EXPECT_EQ(src[122].obj_flags, PIX_OBJ_BEHIND | PIX_OBJ_SHOWN);
}

} // namespace

namespace {

// The line as the rules give it, one pixel at a time: background or window
// index through BGP, then the first ten sprites of the line in OAM order,
// the one with the smallest x (then OAM index) on top.
std::string reference_line(int ly, int window_line, bool window)
{
    // The caller decides through `window` whether the window applies to this line; its LCDC bit
    // and WY are not looked at here.
    const uint8_t lcdc = gb.io[IO_LCDC];
    // Reads a two-bit colour index for a point in a 256 by 256 map. The lower three bits of tx and
    // ty pick the pixel in the tile and the rest pick the map entry; the second byte of a tile row
    // gives the high bit.
    auto pixel = [&](int map_base, int tx, int ty) {
        uint8_t t = gb.vram[map_base + (ty >> 3) * 32 + (tx >> 3)];
        int off = (lcdc & 0x10) ? t * 16 : 0x1000 + (int8_t)t * 16;
        const uint8_t *row = gb.vram + off + 2 * (ty & 7);
        int bit = 7 - (tx & 7);
        return (((row[1] >> bit) & 1) << 1) | ((row[0] >> bit) & 1);
    };
    // The indices are kept because the sprite part needs them rather than the shades. They stay 0
    // when the background is off, so sprites marked as behind are then not covered.
    int idx[160] = {};
    std::string out(160, '0');
    for (int x = 0; x < 160; x++) {
        if (lcdc & 0x01) {
            if (window && x >= gb.io[IO_WX] - 7)
                idx[x] = pixel((lcdc & 0x40) ? 0x1C00 : 0x1800, x - (gb.io[IO_WX] - 7), window_line & 255);
            else
                idx[x] = pixel((lcdc & 0x08) ? 0x1C00 : 0x1800, (gb.io[IO_SCX] + x) & 255, (gb.io[IO_SCY] + ly) & 255);
        }
        out[x] = (char)('0' + ((gb.io[IO_BGP] >> (2 * idx[x])) & 3));
    }
    if (!(lcdc & 0x02))
        return out;
    const int height = (lcdc & 0x04) ? 16 : 8;
    int chosen[10], count = 0;
    // X plays no part in the choice, so sprites beside the screen take places too.
    for (int i = 0; i < 40 && count < 10; i++)
        if (ly >= gb.oam[4 * i] - 16 && ly < gb.oam[4 * i] - 16 + height)
            chosen[count++] = i;
    for (int x = 0; x < 160; x++) {
        int best = -1;
        for (int k = 0; k < count; k++) {
            const uint8_t *e = gb.oam + 4 * chosen[k];
            int col = x - (e[1] - 8);
            if (col < 0 || col > 7)
                continue;
            int row = ly - (e[0] - 16);
            // The flip mirrors the row over the full height, so for a tall sprite it also swaps
            // the two tiles.
            if (e[3] & 0x40)
                row = height - 1 - row;
            int t = (height == 16 ? e[2] & 0xFE : e[2]) + (row > 7);
            const uint8_t *bytes = gb.vram + t * 16 + 2 * (row & 7);
            int bit = (e[3] & 0x20) ? col : 7 - col;
            int index = (((bytes[1] >> bit) & 1) << 1) | ((bytes[0] >> bit) & 1);
            // Transparent and covered pixels are passed over before the ranking, so a lower-ranked
            // sprite can still show at this place.
            if (index == 0 || ((e[3] & 0x80) && idx[x] != 0))
                continue;
            const uint8_t *b = best < 0 ? nullptr : gb.oam + 4 * best;
            // A smaller X takes the pixel over. On equal X the earlier sprite keeps it, as the
            // chosen list is in OAM order.
            if (!b || e[1] < b[1] || (e[1] == b[1] && chosen[k] < best)) {
                best = chosen[k];
                uint8_t pal = gb.io[(e[3] & 0x10) ? IO_OBP1 : IO_OBP0];
                out[x] = (char)('0' + ((pal >> (2 * index)) & 3));
            }
        }
    }
    return out;
}

// Random scenes over scrolls, window positions, palettes and LCDC settings;
// between the passes the sprite height, then OAM, change under the same
// lines, which must not reuse the sprite lists of the pass before.
TEST_F(PpuRecords, LinesMatchAPixelByPixelReference)
{
    // The fixed seed gives the same scenes in each run, so the scene, pass and line in a failure
    // message are enough to find it again.
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (uint8_t)(seed >> 16);
    };
    for (int scene = 0; scene < 24; scene++) {
        ppu_random_scene(1000 + scene);
        for (int i = 0; i < 40; i++)
            gb.oam[4 * i] = (uint8_t)(next() % 170); // most sprites on screen, some lines crowded
        gb.io[IO_SCX] = next();
        gb.io[IO_SCY] = next();
        // Values up to 174 include some beyond 166, where the window is right of the screen
        // although the line's window flag is set.
        gb.io[IO_WX] = (uint8_t)(next() % 175);
        gb.io[IO_BGP] = next();
        gb.io[IO_OBP0] = next();
        gb.io[IO_OBP1] = next();
        // Bit 7 is forced on to keep the LCD enabled; the other seven bits are random.
        gb.io[IO_LCDC] = (uint8_t)(0x80 | (next() & 0x7F));
        // Pass 0 draws the scene as it is, pass 1 with the other sprite height, and pass 2 after
        // moving one sprite's X and one sprite's Y. XOR with a non-zero value guarantees a real
        // change.
        for (int pass = 0; pass < 3; pass++) {
            if (pass == 1)
                gb.io[IO_LCDC] ^= 0x04;
            if (pass == 2) {
                gb.oam[4 * (next() % 40) + 1] ^= 0x05;
                gb.oam[4 * (next() % 40)] ^= 0x03;
            }
            for (int ly = 0; ly < 144; ly++) {
                bool window = ly >= 40;
                ASSERT_EQ(render(ly, ly - 40, window), reference_line(ly, ly - 40, window))
                    << "scene " << scene << " pass " << pass << " line " << ly;
            }
        }
    }
}

// The edges of the word-wide line: every fine scroll, window positions at
// and around the screen's and the words' borders (WX 0-7 scroll the window
// in from the left), both tile numberings, and palettes changed between
// lines of the same scene. Each line must match the reference and the
// renderer that writes records.
TEST_F(PpuRecords, ScrollAndWindowEdgesMatchTheReference)
{
    ppu_random_scene(4242);
    for (int i = 0; i < 40; i++)
        gb.oam[4 * i] = (uint8_t)(16 + 4 * i); // a few sprites on every line, X at random
    gb.io[IO_WY] = 0;
    const uint8_t palettes[] = {0xE4, 0x1B, 0x00, 0xFF, 0x9C};
    int checked = 0;
    for (uint8_t lcdc : {0xF3, 0xE3, 0xF7}) {
        gb.io[IO_LCDC] = lcdc;
        for (int wx : {0, 1, 3, 6, 7, 8, 14, 70, 71, 72, 135, 136, 159, 166}) {
            gb.io[IO_WX] = (uint8_t)wx;
            for (int scx = 0; scx < 256; scx += 37) {
                gb.io[IO_SCX] = (uint8_t)scx;
                gb.io[IO_SCY] = (uint8_t)(scx * 3);
                // The running count shifts the palettes by one with each line drawn: the first
                // uses 0xE4 for the background and 0x1B for OBP0, the second 0x1B and 0x00.
                gb.io[IO_BGP] = palettes[checked % 5];
                gb.io[IO_OBP0] = palettes[(checked + 1) % 5];
                // The screen line and the window line advance at different speeds, 1 and 7 per
                // check, so a renderer that used one in place of the other would soon differ from
                // the reference.
                const int ly = checked % 144, wline = (checked * 7) % 144;
                PixelSource src[160];
                const std::string want = reference_line(ly, wline, true);
                ASSERT_EQ(render(ly, wline, true), want) << (int)lcdc << " wx " << wx << " scx " << scx;
                ASSERT_EQ(render(ly, wline, true, src), want) << (int)lcdc << " wx " << wx << " scx " << scx;
                checked++;
            }
        }
    }
}

} // namespace
