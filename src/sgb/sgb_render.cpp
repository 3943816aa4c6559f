// Super Game Boy colours, border and the 256 x 224 screen. Every 8 x 8 cell
// of the handheld picture takes one of four palettes from the attribute map;
// shade 0 is the backdrop everywhere; the border is drawn over the picture.
#include <cstring>

#include "ppu/ppu.h"
#include "sgb/sgb.h"
#include "state/snapshot.h"

namespace {

const SgbState &s = sgb_state;

constexpr int SCREEN_X = 48, SCREEN_Y = 40; // the picture inside the 256 x 224 image
constexpr uint32_t BLACK = 0xFF000000;

// ARGB of every (palette, shade), shade 0 being the backdrop.
struct Colours {
    uint32_t c[4][4];
};

Colours colours_of(const uint16_t (&pal)[4][4])
{
    Colours t;
    const uint32_t backdrop = sgb_color_argb(pal[0][0]);
    for (int p = 0; p < 4; p++) {
        t.c[p][0] = backdrop;
        for (int i = 1; i < 4; i++)
            t.c[p][i] = sgb_color_argb(pal[p][i]);
    }
    return t;
}

Colours colours(void)
{
    return colours_of(s.pal);
}

void fill(uint32_t *out, int n, uint32_t v)
{
    for (int i = 0; i < n; i++)
        out[i] = v;
}

// One line of 160 shades through its row of attribute cells.
void colour_line(const Colours &t, const uint8_t *cells, const uint8_t *shades, uint32_t *out)
{
    for (int cx = 0; cx < 20; cx++) {
        const uint32_t *pal = t.c[cells[cx] & 3];
        for (int i = 0; i < 8; i++)
            out[8 * cx + i] = pal[shades[8 * cx + i] & 3];
    }
}

// A wide line: the 48 extra columns on each side repeat the edge cells' palettes.
void colour_wide_line(const Colours &t, const uint8_t *cells, const uint8_t *shades, uint32_t *out)
{
    for (int k = 0; k < WIDE_W / 8; k++) {
        int cx = k - WIDE_EXTRA / 8;
        cx = cx < 0 ? 0 : cx > 19 ? 19 : cx;
        const uint32_t *pal = t.c[cells[cx] & 3];
        for (int i = 0; i < 8; i++)
            out[8 * k + i] = pal[shades[8 * k + i] & 3];
    }
}

// What the freeze copies are to show, taken cheaply each frame and turned
// into pixels only when a freeze needs them: a copy of the last unmasked
// picture with the colours it had, or black or the backdrop of masks 2 and 3.
enum FrozenKind { FROM_PICTURE, BLACK_SCREEN, BACKDROP_SCREEN };

struct FreezeSource {
    uint8_t shades[144][160];
    uint8_t wide[144][WIDE_W];
    bool wide_drawn; // the wide lines were drawn for that frame
    uint16_t pal[4][4];
    uint8_t attr[18][20];
    FrozenKind normal;
    uint32_t backdrop;
    bool normal_pending, wide_pending; // the copies do not show it yet
} fz;

void snapshot_wide_line(const Colours &t, int y, uint32_t *out)
{
    const uint8_t *cells = fz.attr[y / 8];
    if (fz.wide_drawn) {
        colour_wide_line(t, cells, fz.wide[y], out);
        return;
    }
    // No wide lines that frame: the normal picture in the middle, so a
    // freeze survives a switch to the wide view.
    fill(out, WIDE_W, t.c[0][0]);
    colour_line(t, cells, fz.shades[y], out + WIDE_EXTRA);
}

void materialise_frozen(void)
{
    if (!fz.normal_pending && !fz.wide_pending)
        return;
    SgbState &w = sgb_state;
    const Colours t = colours_of(fz.pal);
    if (fz.normal_pending)
        for (int y = 0; y < 144; y++) {
            if (fz.normal == FROM_PICTURE)
                colour_line(t, fz.attr[y / 8], fz.shades[y], w.frozen[y]);
            else
                fill(w.frozen[y], 160, fz.normal == BLACK_SCREEN ? BLACK : fz.backdrop);
        }
    if (fz.wide_pending)
        for (int y = 0; y < 144; y++)
            snapshot_wide_line(t, y, w.frozen_wide[y]);
    fz.normal_pending = fz.wide_pending = false;
}

// Bit b of a plane byte moved to bit 0 of nibble b: the eight colour indices
// of a tile row in one word, the leftmost pixel (bit 7) in the top nibble.
struct Spread {
    uint32_t t[256];
    constexpr Spread() : t()
    {
        for (int v = 0; v < 256; v++)
            for (int b = 0; b < 8; b++)
                if (v >> b & 1)
                    t[v] |= 1u << (4 * b);
    }
};
constexpr Spread SPREAD;

void draw_border_cell(uint32_t *out, int tx, int ty, const uint32_t (&argb)[64])
{
    const uint16_t e = s.border_map[ty * 32 + tx];
    const uint8_t *tile = s.border_tiles + 32 * (e & 0xFF);
    const uint32_t *pal = argb + 16 * (e >> 10 & 3);
    const bool hflip = e & 0x4000, vflip = e & 0x8000;
    for (int r = 0; r < 8; r++) {
        const int row = vflip ? 7 - r : r;
        const uint32_t px = SPREAD.t[tile[2 * row]] | SPREAD.t[tile[2 * row + 1]] << 1 |
                            SPREAD.t[tile[16 + 2 * row]] << 2 | SPREAD.t[tile[17 + 2 * row]] << 3;
        if (!px)
            continue; // all transparent
        uint32_t *line = out + (8 * ty + r) * 256 + 8 * tx;
        for (int c = 0; c < 8; c++) {
            const int ci = px >> (hflip ? 4 * c : 28 - 4 * c) & 15;
            if (ci)
                line[c] = pal[ci];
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
    if (s.mask_mode == 1)
        materialise_frozen();
    const Colours t = colours();
    const uint32_t backdrop = t.c[0][0];
    fill(out, 256 * 224, backdrop);
    for (int y = 0; y < 144; y++) {
        uint32_t *line = out + (SCREEN_Y + y) * 256 + SCREEN_X;
        switch (s.mask_mode) {
        case 0: colour_line(t, s.attr[y / 8], ppu_shades[y], line); break;
        case 1: memcpy(line, s.frozen[y], sizeof s.frozen[y]); break;
        case 2: fill(line, 160, BLACK); break;
        default: break; // backdrop, already there
        }
    }
    if (!s.has_border)
        return;
    uint32_t argb[64];
    for (int i = 0; i < 64; i++)
        argb[i] = sgb_color_argb(s.border_pal[i]);
    for (int ty = 0; ty < 28; ty++) // map rows 28-31 lie below the screen
        for (int tx = 0; tx < 32; tx++)
            draw_border_cell(out, tx, ty, argb);
}

void sgb_render_wide(uint32_t *out)
{
    if (s.mask_mode == 1)
        materialise_frozen();
    const Colours t = colours();
    for (int y = 0; y < 144; y++) {
        uint32_t *line = out + y * WIDE_W;
        switch (s.mask_mode) {
        case 0: colour_wide_line(t, s.attr[y / 8], ppu_wide[y], line); break;
        case 1: memcpy(line, s.frozen_wide[y], sizeof s.frozen_wide[y]); break;
        case 2: fill(line, WIDE_W, BLACK); break;
        default: fill(line, WIDE_W, t.c[0][0]); break;
        }
    }
}

void sgb_freeze_frame(void)
{
    switch (s.mask_mode) {
    case 0:
        memcpy(fz.shades, ppu_shades, sizeof fz.shades);
        memcpy(fz.pal, s.pal, sizeof fz.pal);
        memcpy(fz.attr, s.attr, sizeof fz.attr);
        fz.wide_drawn = opt.view == VIEW_WIDE;
        if (fz.wide_drawn)
            memcpy(fz.wide, ppu_wide, sizeof fz.wide);
        fz.normal = FROM_PICTURE;
        fz.normal_pending = fz.wide_pending = true;
        break;
    case 1:
        materialise_frozen();
        break;
    case 2: // the wide copy keeps the last unmasked picture
        fz.normal = BLACK_SCREEN;
        fz.normal_pending = true;
        break;
    default:
        fz.normal = BACKDROP_SCREEN;
        fz.backdrop = sgb_backdrop();
        fz.normal_pending = true;
        break;
    }
}

bool sgb_frozen_wide_lines(void)
{
    return fz.wide_drawn;
}

void sgb_render_reset(void)
{
    fz = {};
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

size_t sgb_render_state_save(uint8_t *out)
{
    return state_copy_out(out, &fz, sizeof fz);
}

bool sgb_render_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != sizeof fz)
        return false;
    int kind;
    memcpy(&kind, in + offsetof(FreezeSource, normal), sizeof kind);
    if ((kind != FROM_PICTURE && kind != BLACK_SCREEN && kind != BACKDROP_SCREEN) ||
        !state_bools_ok(in, {offsetof(FreezeSource, wide_drawn), offsetof(FreezeSource, normal_pending),
                             offsetof(FreezeSource, wide_pending)}))
        return false;
    if (apply)
        memcpy(&fz, in, sizeof fz);
    return true;
}
