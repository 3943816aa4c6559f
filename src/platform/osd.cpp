// On-screen messages in the launcher's font, in dark boxes at the bottom left
// of the picture, at a whole-pixel scale that follows the window's height.
#include "platform/osd.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/launcher/ui.h"
#include "frontend/launcher/ui_font.h"

namespace {

constexpr int MAX_LINES = 4;
// Kept of a longer message: "..." and its end (a path's file name).
constexpr int MAX_CHARS = 160;
constexpr int WORD_CHARS = 16;
constexpr Uint64 SHOW_MS = 2000;
// A long line (a path) takes longer to read: each character beyond this many
// adds LONG_MS_PER_CHAR, up to MAX_SHOW_MS.
constexpr int SHORT_LINE = 24;
constexpr Uint64 LONG_MS_PER_CHAR = 40;
constexpr Uint64 MAX_SHOW_MS = 5000;
constexpr Uint64 FADE_MS = 400;
constexpr Uint8 BOX_ALPHA = 176;
// One glyph cell per rectangle: a full line of glyphs, descenders included.
constexpr int GLYPH_CELLS = 5 * FONT_CELL_ROWS;
constexpr int MAX_RECTS = MAX_CHARS * GLYPH_CELLS;

struct Line {
    char text[MAX_CHARS + 1];
    char word[WORD_CHARS]; // the first word, for replacing
    Uint64 shown_at;       // 0: not drawn yet
};

struct Osd {
    bool off;
    Line lines[MAX_LINES]; // oldest first
    int count;
    SDL_Rect rects[MAX_RECTS];
} osd;

// A line longer than n characters: its first word, " ...", and as much of
// its end as fits (a path's file name); the word alone would say what the
// line is about.
void shorten(const char *text, size_t n, char *out, size_t size)
{
    const size_t len = strlen(text), word = strcspn(text, " ");
    if (len <= n) {
        const size_t m = len < size ? len : size - 1;
        memcpy(out, text, m);
        out[m] = '\0';
    } else if (word + 4 + 8 <= n) {
        snprintf(out, size, "%.*s ...%s", (int)word, text, text + len - (n - word - 4));
    } else {
        snprintf(out, size, "...%s", text + len - (n > 3 ? n - 3 : 0));
    }
}

void remove_line(int i)
{
    memmove(&osd.lines[i], &osd.lines[i + 1], sizeof(Line) * (size_t)(osd.count - i - 1));
    osd.count--;
}

Uint64 show_ms(const char *text)
{
    const int len = (int)strlen(text);
    const Uint64 ms = SHOW_MS + (len > SHORT_LINE ? (Uint64)(len - SHORT_LINE) * LONG_MS_PER_CHAR : 0);
    return ms < MAX_SHOW_MS ? ms : MAX_SHOW_MS;
}

// 255 while shown, then down to 0 over FADE_MS; 0 when gone.
int alpha_at(const Line &l, Uint64 now)
{
    const Uint64 shown = show_ms(l.text);
    const Uint64 age = now - l.shown_at;
    if (age < shown)
        return 255;
    if (age >= shown + FADE_MS)
        return 0;
    return (int)(255 * (shown + FADE_MS - age) / FADE_MS);
}

int scale_for(const SDL_Rect &picture)
{
    const int k = picture.h / 240;
    return k < 1 ? 1 : k;
}

void draw_line(SDL_Renderer *r, const char *text, int x, int y, int k, int alpha)
{
    int n = 0;
    // In its own case: a path or a pack's name is the player's text.
    for (const char *p = text; *p && n + GLYPH_CELLS <= MAX_RECTS; p++, x += 6 * k) {
        const FontGlyph *g = font_glyph_cased(*p);
        for (int row = 0; row < FONT_CELL_ROWS; row++) {
            const char *cells = font_glyph_row(g, row);
            for (int c = 0; c < 5; c++)
                if (cells[c] == '#')
                    osd.rects[n++] = SDL_Rect{x + c * k, y + row * k, k, k};
        }
    }
    SDL_SetRenderDrawColor(r, (Uint8)(UI_TEXT >> 16), (Uint8)(UI_TEXT >> 8), (Uint8)UI_TEXT, (Uint8)alpha);
    SDL_RenderFillRects(r, osd.rects, n);
}

} // namespace

void osd_message(const char *fmt, ...)
{
    if (osd.off)
        return;
    char full[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(full, sizeof full, fmt, ap);
    va_end(ap);
    Line l = {};
    shorten(full, MAX_CHARS, l.text, sizeof l.text);
    const size_t word = strcspn(full, " :");
    snprintf(l.word, sizeof l.word, "%.*s", (int)word, full);
    for (int i = osd.count - 1; i >= 0; i--)
        if (strcmp(osd.lines[i].word, l.word) == 0)
            remove_line(i);
    if (osd.count == MAX_LINES)
        remove_line(0);
    osd.lines[osd.count++] = l;
}

void osd_set_enabled(bool on)
{
    osd.off = !on;
    if (osd.off)
        osd.count = 0;
}

bool osd_visible(void)
{
    return osd.count > 0;
}

void osd_draw(SDL_Renderer *r, const SDL_Rect &picture, uint64_t now)
{
    for (int i = osd.count - 1; i >= 0; i--) {
        if (!osd.lines[i].shown_at)
            osd.lines[i].shown_at = now ? now : 1;
        else if (alpha_at(osd.lines[i], now) == 0)
            remove_line(i);
    }
    if (!osd.count)
        return;
    const int k = scale_for(picture);
    const int margin = 4 * k, pad = 3 * k, line_h = 7 * k + 2 * pad;
    // Whole characters that fit beside the margins and the box's padding.
    const int fit = (picture.w - 2 * margin - 2 * pad + k) / (6 * k);
    if (fit < 4)
        return;
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    int y = picture.y + picture.h - margin - line_h;
    for (int i = osd.count - 1; i >= 0; i--, y -= line_h + k) {
        const int alpha = alpha_at(osd.lines[i], now);
        char text[MAX_CHARS + 1];
        shorten(osd.lines[i].text, (size_t)fit, text, sizeof text);
        const int w = ui_text_width(text) * k + 2 * pad;
        const SDL_Rect box = {picture.x + margin, y, w, line_h};
        SDL_SetRenderDrawColor(r, 0, 0, 0, (Uint8)(BOX_ALPHA * alpha / 255));
        SDL_RenderFillRect(r, &box);
        draw_line(r, text, box.x + pad, box.y + pad, k, alpha);
    }
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
}

const char *osd_line(size_t index)
{
    return index < (size_t)osd.count ? osd.lines[index].text : nullptr;
}

void osd_reset(void)
{
    osd = {};
}
