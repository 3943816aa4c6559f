// Window pictures: the game's picture at a whole scale, and the launcher
// font's text, with which the launcher, the on-screen messages and the pause
// menu draw at whole-pixel scales.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frontend/launcher/ui_font.h"
#include "host_display.h"

struct TextSpot {
    int x = -1, y = -1;
    bool found() const { return x >= 0; }
};

// Every drawn cell of every glyph (in the text's own case, as the messages
// draw it; the menu's texts are capitals) has the colour (0xRRGGBB), at x, y.
inline bool overlay_text_at(const Ppm &img, int x, int y, const std::string &text, uint32_t rgb, int scale)
{
    for (size_t i = 0; i < text.size(); i++) {
        const FontGlyph *g = font_glyph_cased(text[i]);
        for (int r = 0; r < FONT_CELL_ROWS; r++)
            for (int c = 0; c < 5; c++) {
                if (font_glyph_row(g, r)[c] != '#')
                    continue;
                const int px = x + ((int)i * 6 + c) * scale, py = y + r * scale;
                if (px < 0 || px >= img.w || py < 0 || py >= img.h || img.at(px, py) != rgb)
                    return false;
            }
    }
    return true;
}

// The first place, row by row, where the text is drawn in that colour.
inline TextSpot find_text(const Ppm &img, const std::string &text, uint32_t rgb, int scale)
{
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++)
            if (overlay_text_at(img, x, y, text, rgb, scale))
                return TextSpot{x, y};
    return {};
}

// The window shows the screenshot at a whole scale: every window pixel is
// the screenshot's pixel below it.
inline ::testing::AssertionResult scaled_copy(const Ppm &window, const Ppm &shot, int scale)
{
    for (int y = 0; y < window.h; y++)
        for (int x = 0; x < window.w; x++)
            if (window.at(x, y) != shot.at(x / scale, y / scale))
                return ::testing::AssertionFailure() << "window pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}
