// The launcher's bitmap font.
#pragma once

struct FontGlyph {
    char code;
    const char *rows[7]; // five cells each, '#' drawn, top row first
};

// The glyph that draws c: lower case as upper case, unknown bytes as "?".
const FontGlyph *font_glyph(char c);
