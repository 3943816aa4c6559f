// Test ROMs judged by their picture: each builds a still screen, and the
// expected shade of every pixel is put together here from the rules the ROM
// exercises (see the ROM sources in tests/roms for the tiles and layout).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "test_util.h"
#include "testrom_support.h"

namespace {

using testrom::Path;

constexpr int W = 160, H = 144;
using Shades = std::vector<int>; // W * H, row by row, 0 the lightest

struct Box {
    int x0, x1, y0, y1; // inclusive
    int shade;
};

Shades paint(const std::vector<Box> &boxes)
{
    Shades s(W * H, 0);
    for (const Box &b : boxes)
        for (int y = b.y0; y <= b.y1; y++)
            for (int x = b.x0; x <= b.x1; x++)
                s[y * W + x] = b.shade;
    return s;
}

Shades sprite_priority()
{
    std::vector<Box> boxes = {
        // A: the sprite at the smaller X is on top, although its OAM index
        // is the higher one.
        {16, 23, 8, 15, 2},
        {24, 27, 8, 15, 1},
        // B: equal X, the lower OAM index is on top.
        {32, 39, 24, 31, 3},
        // C: the clear half of the sprite on top shows the one below.
        {72, 75, 40, 47, 3},
        {76, 83, 40, 47, 2},
        // D: the colour-1 background at x 96-111 hides the behind-background
        // sprite, but not the lower-priority sprite drawn before it; over a
        // colour-0 background such a sprite shows.
        {96, 99, 56, 63, 1},
        {100, 107, 56, 63, 2},
        {108, 111, 56, 63, 1},
        {120, 127, 56, 63, 3},
    };
    // E: two off-screen entries count towards the ten, so of the nine
    // visible ones the last (x 136-143) is not drawn.
    for (int k = 0; k < 8; k++)
        boxes.push_back({8 + 16 * k, 15 + 16 * k, 72, 79, 3});
    return paint(boxes);
}

Shades window_line()
{
    // Lines showing the window, the window line on the first of them, and
    // WX. Lines 40-79 have LCDC bit 5 clear and lines 100-109 WX = 167: the
    // counter stands still there, so line 80 shows window line 24, not 64.
    struct Span {
        int first, last, window_line, wx;
    };
    const Span spans[] = {
        {16, 39, 0, 7},
        {80, 99, 24, 7},
        {110, 119, 44, 7},
        {120, 143, 54, 87},
    };
    Shades s(W * H, 0);
    for (const Span &span : spans)
        for (int y = span.first; y <= span.last; y++) {
            const int line = span.window_line + (y - span.first);
            for (int x = span.wx - 7; x < W; x++) {
                const int column = (x - (span.wx - 7)) % 8;
                s[y * W + x] = (line >> (7 - column)) & 1 ? 3 : 1;
            }
        }
    return s;
}

// The original view of the wide-view play screen: the background scrolled
// by 48, the status bar on the last eight lines; the sprite is off screen.
Shades wide_playscreen()
{
    Shades s(W * H, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int shade;
            if (y >= 136) {
                shade = x < 8 || x >= 152 ? 2 : 3;
            } else {
                const int bx = x + 48, column = bx / 8 % 32, row = y / 8, px = bx % 8, py = y % 8;
                if ((column + row) & 1)
                    shade = px < 4 ? 2 : 0;
                else
                    shade = (px + py) % 2 == 0 ? 1 : 0;
            }
            s[y * W + x] = shade;
        }
    return s;
}

struct ScreenRom {
    const char *name;
    int frames;
    std::function<Shades()> expected;
};

const ScreenRom SCREEN_ROMS[] = {
    {"sprite_priority", 10, sprite_priority},
    {"window_line", 10, window_line},
    {"wide_playscreen", 10, wide_playscreen},
};

void PrintTo(const ScreenRom &r, std::ostream *os)
{
    *os << r.name;
}

class Screen : public ::testing::TestWithParam<std::tuple<ScreenRom, Path>> {};

TEST_P(Screen, MatchesTheExpectedShades)
{
    const auto &[rom, path] = GetParam();
    TempDir t;
    const std::string shot = t.file("shot.ppm");
    RunResult r = run_command(testrom::command(rom.name, rom.frames, path, "--screenshot " + shell_quote(shot)));
    ASSERT_EQ(r.status, 0) << r.err;
    const Shades got = screenshot_shades(shot), want = rom.expected();
    ASSERT_EQ(got.size(), want.size()) << "not a 160 x 144 screenshot";
    int wrong = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (got[y * W + x] != want[y * W + x] && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << x << "," << y << ": shade " << got[y * W + x] << ", want "
                              << want[y * W + x];
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Roms, Screen,
                         ::testing::Combine(::testing::ValuesIn(SCREEN_ROMS),
                                            ::testing::Values(Path::Interpreter, Path::Native)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testrom::path_name(std::get<1>(info.param));
                         });

} // namespace
