// Super Game Boy colours, border and the 256 x 224 screen. Every 8 x 8 cell
// of the handheld picture takes one of four palettes from the attribute map;
// shade 0 is the backdrop everywhere; the border is drawn over the picture.
#include <cstring>

#include "ppu.h"
#include "sgb.h"

namespace {

const SgbState &s = sgb_state;

constexpr int SCREEN_X = 48, SCREEN_Y = 40; // the picture inside the 256 x 224 image
constexpr uint32_t BLACK = 0xFF000000;

// ARGB of every (palette, shade), shade 0 being the backdrop.
struct Colours {
    uint32_t c[4][4];
};

Colours colours(void)
{
    Colours t;
    const uint32_t backdrop = sgb_color_argb(s.pal[0][0]);
    for (int p = 0; p < 4; p++) {
        t.c[p][0] = backdrop;
        for (int i = 1; i < 4; i++)
            t.c[p][i] = sgb_color_argb(s.pal[p][i]);
    }
    return t;
}

void fill(uint32_t *out, int n, uint32_t v)
{
    for (int i = 0; i < n; i++)
        out[i] = v;
}

// Mask off: the 160 columns of one line through the attribute map.
void colour_line(const Colours &t, int y, uint32_t *out)
{
    const uint8_t *shades = ppu_shades[y];
    const uint8_t *cells = s.attr[y / 8];
    for (int cx = 0; cx < 20; cx++) {
        const uint32_t *pal = t.c[cells[cx] & 3];
        for (int i = 0; i < 8; i++)
            out[8 * cx + i] = pal[shades[8 * cx + i] & 3];
    }
}

// The wide lines' 48 extra columns on each side repeat the edge cells' palettes.
void colour_wide_line(const Colours &t, int y, uint32_t *out)
{
    const uint8_t *shades = ppu_wide[y];
    const uint8_t *cells = s.attr[y / 8];
    for (int x = 0; x < WIDE_W; x++) {
        int cx = x / 8 - WIDE_EXTRA / 8;
        cx = cx < 0 ? 0 : cx > 19 ? 19 : cx;
        out[x] = t.c[cells[cx] & 3][shades[x] & 3];
    }
}

void draw_border_cell(uint32_t *out, int tx, int ty)
{
    const uint16_t e = s.border_map[ty * 32 + tx];
    const uint8_t *tile = s.border_tiles + 32 * (e & 0xFF);
    const uint16_t *pal = s.border_pal + 16 * (e >> 10 & 3);
    const bool hflip = e & 0x4000, vflip = e & 0x8000;
    for (int r = 0; r < 8; r++) {
        const int row = vflip ? 7 - r : r;
        const uint8_t p0 = tile[2 * row], p1 = tile[2 * row + 1], p2 = tile[16 + 2 * row], p3 = tile[17 + 2 * row];
        if (!(p0 | p1 | p2 | p3))
            continue; // all transparent
        uint32_t *line = out + (8 * ty + r) * 256 + 8 * tx;
        for (int c = 0; c < 8; c++) {
            const int bit = hflip ? c : 7 - c;
            const int ci = (p0 >> bit & 1) | (p1 >> bit & 1) << 1 | (p2 >> bit & 1) << 2 | (p3 >> bit & 1) << 3;
            if (ci)
                line[c] = sgb_color_argb(pal[ci]);
        }
    }
}

} // namespace

uint32_t sgb_color_argb(uint16_t c)
{
    const uint32_t r = c & 0x1F, g = c >> 5 & 0x1F, b = c >> 10 & 0x1F;
    return 0xFF000000 | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

void sgb_render(uint32_t *out)
{
    const Colours t = colours();
    const uint32_t backdrop = t.c[0][0];
    fill(out, 256 * 224, backdrop);
    for (int y = 0; y < 144; y++) {
        uint32_t *line = out + (SCREEN_Y + y) * 256 + SCREEN_X;
        switch (s.mask_mode) {
        case 0: colour_line(t, y, line); break;
        case 1: memcpy(line, s.frozen[y], sizeof s.frozen[y]); break;
        case 2: fill(line, 160, BLACK); break;
        default: break; // backdrop, already there
        }
    }
    if (!s.has_border)
        return;
    for (int ty = 0; ty < 28; ty++) // map rows 28-31 lie below the screen
        for (int tx = 0; tx < 32; tx++)
            draw_border_cell(out, tx, ty);
}

void sgb_render_wide(uint32_t *out)
{
    const Colours t = colours();
    for (int y = 0; y < 144; y++) {
        uint32_t *line = out + y * WIDE_W;
        switch (s.mask_mode) {
        case 0: colour_wide_line(t, y, line); break;
        case 1: memcpy(line, s.frozen_wide[y], sizeof s.frozen_wide[y]); break;
        case 2: fill(line, WIDE_W, BLACK); break;
        default: fill(line, WIDE_W, t.c[0][0]); break;
        }
    }
}

void sgb_refresh_frozen(void)
{
    SgbState &w = sgb_state;
    const Colours t = colours();
    switch (w.mask_mode) {
    case 0:
        for (int y = 0; y < 144; y++)
            colour_line(t, y, w.frozen[y]);
        // Wide lines exist only while the wide view is shown; otherwise the
        // wide copy takes the normal picture, so a freeze survives a view switch.
        for (int y = 0; y < 144; y++) {
            if (opt.view == VIEW_WIDE) {
                colour_wide_line(t, y, w.frozen_wide[y]);
            } else {
                fill(w.frozen_wide[y], WIDE_W, t.c[0][0]);
                memcpy(&w.frozen_wide[y][WIDE_EXTRA], w.frozen[y], sizeof w.frozen[y]);
            }
        }
        break;
    case 2: // the wide copy keeps the last unmasked picture
        for (auto &row : w.frozen)
            fill(row, 160, BLACK);
        break;
    case 3:
        for (auto &row : w.frozen)
            fill(row, 160, t.c[0][0]);
        break;
    default: break;
    }
}

int sgb_mask_mode(void)
{
    return s.mask_mode;
}

uint32_t sgb_backdrop(void)
{
    return sgb_color_argb(s.pal[0][0]);
}

uint32_t sgb_pixel_color(int cx, int cy, int shade)
{
    if (shade == 0)
        return sgb_backdrop();
    cx = cx < 0 ? 0 : cx > 19 ? 19 : cx;
    cy = cy < 0 ? 0 : cy > 17 ? 17 : cy;
    return sgb_color_argb(s.pal[s.attr[cy][cx] & 3][shade & 3]);
}

bool sgb_has_border(void)
{
    return s.has_border;
}

uint32_t sgb_border_color(int pal, int ci)
{
    return sgb_color_argb(s.border_pal[(pal & 3) * 16 + (ci & 15)]);
}

uint16_t sgb_border_entry(int tx, int ty)
{
    return s.border_map[(ty & 31) * 32 + (tx & 31)];
}

const uint8_t *sgb_border_tile(int tile)
{
    return s.border_tiles + 32 * (tile & 0xFF);
}
