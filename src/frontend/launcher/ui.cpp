// Launcher drawing primitives, clickable areas, status line and text entry.
#include "frontend/launcher/ui.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/launcher/ui_font.h"

// Draws into launcher_fb, a plain pixel array that ui_present later copies to the window. Text,
// badges and buttons all end in ui_fill, which does the clipping, so callers may pass coordinates
// that lie partly or wholly outside. A screen clears the clickable areas, draws, and adds areas as
// it goes; its event code then looks up a point in that list. The list, the status line and the
// shortening buffers live in the one static ui object.
uint32_t launcher_fb[UI_W * UI_H];

namespace {

constexpr int MAX_HITS = 64;

struct Ui {
    UiHit hits[MAX_HITS];
    int hit_count;
    char status[160];
    uint32_t status_colour = UI_DIM;
    // Four buffers let one call use several shortened texts; a fifth shortening overwrites the
    // first.
    char fit[4][256];
    int fit_next;
} ui;

void draw_text(int x, int y, const char *text, uint32_t colour, int s, bool cased)
{
    for (const char *p = text; *p; p++, x += 6 * s) {
        const FontGlyph *g = cased ? font_glyph_cased(*p) : font_glyph(*p);
        // A glyph fully outside left or right is skipped, but x still advances, so the rest of the
        // text keeps its place.
        if (x >= UI_W || x + 5 * s <= 0)
            continue;
        for (int r = 0; r < FONT_CELL_ROWS; r++) {
            const char *row = font_glyph_row(g, r);
            for (int c = 0; c < 5; c++)
                if (row[c] == '#')
                    ui_fill(x + c * s, y + r * s, s, s, colour);
        }
    }
}

} // namespace

void ui_fill(int x, int y, int w, int h, uint32_t colour)
{
    // Clipping keeps only the overlap: x = -4 with w = 10 gives x0 = 0 and x1 = 6.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > UI_W ? UI_W : x + w, y1 = y + h > UI_H ? UI_H : y + h;
    for (int yy = y0; yy < y1 && x0 < x1; yy++)
        std::fill_n(launcher_fb + yy * UI_W + x0, x1 - x0, colour);
}

void ui_text(int x, int y, const char *text, uint32_t colour)
{
    draw_text(x, y, text, colour, 1, false);
}

void ui_user_text(int x, int y, const char *text, uint32_t colour)
{
    draw_text(x, y, text, colour, 1, true);
}

void ui_text2x(int x, int y, const char *text)
{
    draw_text(x, y, text, UI_ACCENT, 2, false);
}

void ui_title(int x, int y, const char *text)
{
    draw_text(x, y, text, UI_ACCENT, 3, false);
}

int ui_text_width(const char *text)
{
    // Two characters give 11; an empty text gives -1.
    return 6 * (int)strlen(text) - 1;
}

const char *ui_fit(const char *text, int n)
{
    int len = (int)strlen(text);
    if (len <= n)
        return text;
    char *buf = ui.fit[ui.fit_next];
    ui.fit_next = (ui.fit_next + 1) % 4;
    // With n = 10 and 15 characters, keep is 7 and the result is "..." plus the last 7. Below n =
    // 3 the result is still the three dots.
    int keep = n > 3 ? n - 3 : 0;
    snprintf(buf, sizeof ui.fit[0], "...%s", text + len - keep);
    return buf;
}

void ui_badge(int x, int y, const char *text, uint32_t colour)
{
    // The text is 6 * length - 1 wide, so + 7 leaves 4 pixels on both sides; 11 is the 7 font rows
    // plus 2 above and below.
    ui_fill(x - 4, y - 2, 6 * (int)strlen(text) + 7, 11, colour);
    ui_text(x, y, text, UI_BG);
}

void ui_button(int x, int y, int w, int h, const char *label, bool selected, uint32_t face)
{
    // The outer box shows as a one-pixel frame when selected; otherwise it has the face colour and
    // vanishes.
    ui_fill(x, y, w, h, selected ? UI_TEXT : face);
    ui_fill(x + 1, y + 1, w - 2, h - 2, face);
    ui_text(x + (w - ui_text_width(label)) / 2, y + (h - 7) / 2, label, UI_TEXT);
}

void ui_subscreen_begin(const char *title)
{
    ui_hit_reset();
    ui_fill(0, 0, UI_W, UI_H, UI_BG);
    ui_fill(0, 0, 640, 31, UI_BAND);
    ui_text2x(16, 11, title);
}

void ui_row_highlight(int y, int h)
{
    ui_fill(8, y, 624, h, UI_ROW_SEL);
}

void ui_hit_reset(void)
{
    ui.hit_count = 0;
}

void ui_hit_add(int x, int y, int w, int h, int row, int kind)
{
    if (ui.hit_count < MAX_HITS)
        ui.hits[ui.hit_count++] = {x, y, w, h, row, kind};
}

int ui_hit_find(int px, int py)
{
    // Searching backwards lets an area added later win where two overlap.
    for (int i = ui.hit_count - 1; i >= 0; i--) {
        const UiHit &h = ui.hits[i];
        if (px >= h.x && px < h.x + h.w && py >= h.y && py < h.y + h.h)
            return i;
    }
    return -1;
}

int ui_hit_count(void)
{
    return ui.hit_count;
}

const UiHit &ui_hit(int index)
{
    return ui.hits[index];
}

void launcher_set_status(uint32_t colour, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ui.status, sizeof ui.status, fmt, ap);
    va_end(ap);
    ui.status_colour = colour;
}

const char *launcher_status_text(void)
{
    return ui.status;
}

uint32_t launcher_status_colour(void)
{
    return ui.status_colour;
}

void text_entry_append(int mode, char *buffer, size_t capacity, const char *text)
{
    size_t len = strlen(buffer);
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        // codes are hexadecimal, stored in capitals; names keep their case
        if (mode == ENTRY_CODE && c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        bool ok;
        if (mode == ENTRY_CODE)
            ok = c == ' ' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        else
            ok = c >= 32 && c < 127 && c != '#' && c != '=';
        if (ok && len + 2 < capacity) {
            buffer[len++] = (char)c;
            buffer[len] = '\0';
        }
    }
}

void ui_list_clamp(int &selection, int &first, int lines, int entries, int visible)
{
    // There must be at least one line, as std::clamp needs its upper bound not below its lower
    // one.
    selection = std::clamp(selection, 0, lines - 1);
    if (selection < first)
        first = selection;
    // Lines from entries on are fixed buttons, so selecting one leaves the window alone. With 5
    // visible, first 0 and selection 7, first becomes 3.
    if (selection < entries && selection > first + visible - 1)
        first = selection - (visible - 1);
}
