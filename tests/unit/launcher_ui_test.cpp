// The launcher toolkit in process: font, text clipping, ui_fit, clickable
// areas and the text-entry filter.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frontend/launcher/ui.h"
#include "frontend/launcher/ui_font.h"

namespace {

void clear_fb(void)
{
    std::fill(launcher_fb, launcher_fb + UI_W * UI_H, UI_BG);
}

std::vector<uint32_t> fb_copy(void)
{
    return std::vector<uint32_t>(launcher_fb, launcher_fb + UI_W * UI_H);
}

TEST(LauncherUi, GlyphsMatchTheirDrawings)
{
    // a few glyphs written out independently of the font table, with the two
    // rows under the base line that descenders use
    const char *const none[2] = {".....", "....."};
    const char *const g_tail[2] = {"....#", ".###."};
    const char *const j_tail[2] = {"#..#.", ".##.."};
    const char *const p_tail[2] = {"#....", "#...."};
    struct Case {
        bool user; // ui_user_text: in its own case
        char code;
        const char *rows[7];
        const char *const *below;
    } cases[] = {
        {false, 'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}, none},
        {false, '0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}, none},
        {false, '%', {"##..#", "##..#", "...#.", "..#..", ".#...", "#..##", "#..##"}, none},
        {false, '\x02', {".#...", ".##..", ".###.", ".####", ".###.", ".##..", ".#..."}, none},
        {false, 'q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}, none}, // launcher text: Q
        {true, 'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}, none},
        {true, 'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}, none},
        {true, 'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}, none},
        {true, 'g', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####"}, g_tail},
        {true, 'j', {"...#.", ".....", "..##.", "...#.", "...#.", "...#.", "...#."}, j_tail},
        {true, 'p', {".....", ".....", "####.", "#...#", "#...#", "#...#", "####."}, p_tail},
        {true, '$', {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}, none},
        {false, '{', {"..##.", ".#...", ".#...", "#....", ".#...", ".#...", "..##."}, none},
        {true, '\x7f', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}, none}, // no glyph: "?"
        {false, '\xc3', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}, none},
    };
    for (const Case &c : cases) {
        clear_fb();
        const char text[2] = {c.code, 0};
        if (c.user)
            ui_user_text(100, 50, text, UI_TEXT);
        else
            ui_text(100, 50, text, UI_TEXT);
        for (int r = 0; r < 10; r++)
            for (int col = -1; col < 6; col++) {
                const char *row = r < 7 ? c.rows[r] : r < 9 ? c.below[r - 7] : ".....";
                const bool on = col >= 0 && col < 5 && row[col] == '#';
                EXPECT_EQ(launcher_fb[(50 + r) * UI_W + 100 + col], on ? UI_TEXT : UI_BG)
                    << "glyph " << (int)(unsigned char)c.code << " row " << r << " col " << col;
            }
    }
}

// Every printable character has a glyph of its own, five cells wide; only
// the lower-case letters g, j, p, q and y reach under the base line.
TEST(LauncherUi, FontCoversPrintableAscii)
{
    const FontGlyph *question = font_glyph_cased('?');
    for (int c = 32; c < 127; c++) {
        const FontGlyph *g = font_glyph_cased((char)c);
        EXPECT_EQ(g->code, (char)c) << c;
        EXPECT_TRUE(c == '?' || g != question) << c;
        bool below = false;
        for (int r = 0; r < FONT_CELL_ROWS; r++) {
            const char *row = font_glyph_row(g, r);
            ASSERT_EQ(strspn(row, ".#"), 5u) << c << " row " << r;
            EXPECT_EQ(row[5], '\0') << c << " row " << r;
            below = below || (r >= FONT_ROWS && strchr(row, '#'));
        }
        EXPECT_EQ(below, strchr("gjpqy", c) != nullptr) << (char)c;
        if (c >= 'a' && c <= 'z') {
            EXPECT_NE(g, font_glyph_cased((char)(c - 32))) << (char)c;
            EXPECT_EQ(font_glyph((char)c), font_glyph_cased((char)(c - 32))) << (char)c; // launcher text
        }
    }
}

TEST(LauncherUi, ScaledTextAndClipping)
{
    clear_fb();
    ui_title(10, 10, "L"); // scale 3: 3 x 3 blocks
    EXPECT_EQ(launcher_fb[10 * UI_W + 10], UI_ACCENT);
    EXPECT_EQ(launcher_fb[(10 + 20) * UI_W + 10 + 14], UI_ACCENT); // last row, last cell, last pixel
    EXPECT_EQ(launcher_fb[10 * UI_W + 13], UI_BG);

    // past the right and bottom edges and from a negative x: only the visible
    // part, nothing wraps onto the next row or the other side
    clear_fb();
    ui_text(-3, 0, "L", UI_TEXT);
    ui_text(637, 356, "LLLL", UI_TEXT);
    EXPECT_EQ(launcher_fb[6 * UI_W + 0], UI_TEXT); // "L" bottom row, cells 3-4 visible at x 0-1
    EXPECT_EQ(launcher_fb[6 * UI_W + 1], UI_TEXT);
    EXPECT_EQ(launcher_fb[5 * UI_W + UI_W - 1], UI_BG); // where x = -1 of row 6 would wrap to
    EXPECT_EQ(launcher_fb[356 * UI_W + 637], UI_TEXT);
    EXPECT_EQ(launcher_fb[357 * UI_W + 3], UI_BG); // where x = 643 of row 356 would wrap to

    // the launcher's own texts come out in capitals whatever the literal;
    // what the user named keeps its case (Rom.gb and rom.gb differ)
    clear_fb();
    ui_text(20, 20, "launcher 1994!", UI_TEXT);
    std::vector<uint32_t> lower = fb_copy();
    clear_fb();
    ui_text(20, 20, "LAUNCHER 1994!", UI_TEXT);
    const std::vector<uint32_t> upper = fb_copy();
    EXPECT_EQ(lower, upper);
    clear_fb();
    ui_user_text(20, 20, "LAUNCHER 1994!", UI_TEXT);
    EXPECT_EQ(fb_copy(), upper);
    clear_fb();
    ui_user_text(20, 20, "launcher 1994!", UI_TEXT);
    EXPECT_NE(fb_copy(), upper);
    clear_fb();
    ui_user_text(20, 20, "Rom.gb", UI_TEXT);
    lower = fb_copy();
    clear_fb();
    ui_user_text(20, 20, "rom.gb", UI_TEXT);
    EXPECT_NE(fb_copy(), lower);

    // a descender at the bottom edge is clipped like any other row
    clear_fb();
    ui_user_text(0, UI_H - 8, "g", UI_TEXT);
    EXPECT_EQ(launcher_fb[(UI_H - 1) * UI_W + 4], UI_TEXT); // row 7 of the "g"; row 8 is off the picture
}

TEST(LauncherUi, FitKeepsTheEnd)
{
    const std::string t58(58, 'a');
    const std::string t59 = std::string(58, 'a') + "Z";
    EXPECT_EQ(ui_fit(t58.c_str(), 58), t58);
    EXPECT_EQ(ui_fit(t59.c_str(), 58), "..." + t59.substr(4));
    EXPECT_EQ(strlen(ui_fit(t59.c_str(), 58)), 58u);
    EXPECT_EQ(ui_text_width("ABC"), 17);
}

TEST(LauncherUi, LastAddedAreaWins)
{
    ui_hit_reset();
    ui_hit_add(8, 62, 624, 22, 0, 0);   // row
    ui_hit_add(548, 65, 80, 15, 0, 1);  // its button
    EXPECT_EQ(ui_hit_find(560, 70), 1);
    EXPECT_EQ(ui_hit_find(20, 70), 0);
    EXPECT_EQ(ui_hit_find(8 + 624, 70), -1); // x + w is outside
    EXPECT_EQ(ui_hit_find(20, 62 + 22), -1);
    for (int i = 0; i < 70; i++)
        ui_hit_add(0, 300, 10, 10, 99, 0);
    EXPECT_EQ(ui_hit_count(), 64);
    ui_hit_reset();
    EXPECT_EQ(ui_hit_find(20, 70), -1);
}

TEST(LauncherUi, TextEntryFilters)
{
    struct Case {
        int mode;
        size_t capacity;
        const char *start, *typed, *result;
    } cases[] = {
        {ENTRY_CODE, 192, "", "01ff34c2", "01FF34C2"},
        {ENTRY_CODE, 192, "", "0g1-z; +A b", "01- A B"},
        {ENTRY_NAME, 64, "", "inf #=time\t\x7f", "inf time"}, // names keep their case
        {ENTRY_NAME, 64, "", "Caf\xc3\xa9!", "Caf!"},  // every byte of a UTF-8 letter dropped
        {ENTRY_CODE, 6, "", "123456", "1234"},         // keeps at most capacity - 2
        {ENTRY_NAME, 6, "AB", "CDEF", "ABCD"},
        {ENTRY_CODE, 192, "", "ab c", "AB C"},
    };
    for (const Case &c : cases) {
        char buf[256];
        snprintf(buf, sizeof buf, "%s", c.start);
        text_entry_append(c.mode, buf, c.capacity, c.typed);
        EXPECT_STREQ(buf, c.result) << c.typed;
    }
}

TEST(LauncherUi, StatusLineIsCut)
{
    launcher_set_status(UI_OK, "%s", std::string(300, 'x').c_str());
    EXPECT_EQ(strlen(launcher_status_text()), 159u);
    EXPECT_EQ(launcher_status_colour(), UI_OK);
}

// Holding Escape must not close a sub-screen and then quit the launcher:
// repeats of the one-shot keys never reach a screen (but for Backspace in a
// text field); arrows keep repeating.
TEST(LauncherUi, OneShotKeysDoNotRepeat)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const SDL_Keycode keys[] = {SDLK_ESCAPE, SDLK_RETURN, SDLK_SPACE, SDLK_KP_ENTER, SDLK_BACKSPACE, SDLK_DELETE,
                                SDLK_DOWN, SDLK_ESCAPE};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = keys[i];
        e.key.repeat = i + 1 < sizeof keys / sizeof keys[0]; // only the last Escape is a fresh press
        SDL_PushEvent(&e);
    }
    std::vector<std::pair<SDL_Keycode, int>> seen;
    SDL_Event e;
    while (ui_poll(&e))
        if (e.type == SDL_KEYDOWN)
            seen.push_back({e.key.keysym.sym, e.key.repeat});
    EXPECT_EQ(seen, (std::vector<std::pair<SDL_Keycode, int>>{{SDLK_DOWN, 1}, {SDLK_ESCAPE, 0}}));

    // In a text field (text input on) a held Backspace deletes on and on;
    // the other one-shot keys still do not repeat there.
    auto held = [&](bool typing) {
        if (typing)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
        for (SDL_Keycode k : {SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_RETURN, SDLK_ESCAPE, SDLK_BACKSPACE}) {
            SDL_Event e = {};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = k;
            e.key.repeat = 1;
            SDL_PushEvent(&e);
        }
        int backspaces = 0, others = 0;
        SDL_Event e;
        while (ui_poll(&e))
            if (e.type == SDL_KEYDOWN)
                (e.key.keysym.sym == SDLK_BACKSPACE ? backspaces : others)++;
        return std::make_pair(backspaces, others);
    };
    EXPECT_EQ(held(true), std::make_pair(3, 0));
    EXPECT_EQ(held(false), std::make_pair(0, 0));
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

} // namespace
