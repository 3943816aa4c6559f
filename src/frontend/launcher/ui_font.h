// The launcher's bitmap font.
#pragma once

// Rows of a glyph cell: seven above the base line, then two for the
// descenders of g, j, p, q and y.
constexpr int FONT_ROWS = 7;
constexpr int FONT_CELL_ROWS = 9;

struct FontGlyph {
    char code;
    const char *rows[FONT_ROWS]; // five cells each, '#' drawn, top row first
    const char *below[FONT_CELL_ROWS - FONT_ROWS] = {}; // descender rows, null when none
};

// The glyph that draws c: lower case as upper case, unknown bytes as "?".
// The launcher's own texts are drawn with these.
const FontGlyph *font_glyph(char c);
// The glyph that draws c in its own case (lower-case letters have glyphs of
// their own), unknown bytes as "?": for what the user named or typed.
const FontGlyph *font_glyph_cased(char c);
// Row r (0 to FONT_CELL_ROWS - 1) of a glyph, "....." where it has none.
const char *font_glyph_row(const FontGlyph *g, int r);
