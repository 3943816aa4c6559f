/*
 * Builds the high-resolution picture in three layers kept in one reused buffer. mods_compose_hd
 * first enlarges the composed frame by plain pixel repetition, then redraws the game area from the
 * per-pixel source records, then lets the border code draw over the result. For each record the
 * background block goes in before the sprite block, so clear sprite samples leave the background
 * visible. Colours come from the current cell's four shades, either looked up by grey level or
 * applied as a tint to full-colour art.
 */
#include "mods/hd.h"

#include <cstdlib>
#include <cstring>

#include "gb.h"
#include "mods/border_hd.h"
#include "mods/packs.h"
#include "sgb/sgb.h"
#include "mods/tiles.h"
#include "platform/platform.h"
#include "ppu/ppu.h"

namespace {

// The buffer is kept between calls and replaced when a picture needs more pixels than it holds, so
// a returned pointer may dangle after the next call.
struct Hd {
    uint32_t *out;
    size_t capacity; // in pixels
} hd;

struct Rgb {
    int r, g, b;
};

Rgb rgb(uint32_t c)
{
    return {(int)(c >> 16 & 255), (int)(c >> 8 & 255), (int)(c & 255)};
}

int clamp255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Shifts each channel by the tint and clamps it, so 250 + 20 gives 255 instead of spilling into
// the next channel. The alpha of the sample is dropped and the result is opaque.
uint32_t add_tint(uint32_t s, Rgb t)
{
    Rgb c = rgb(s);
    return 0xFF000000u | (uint32_t)clamp255(c.r + t.r) << 16 | (uint32_t)clamp255(c.g + t.g) << 8 |
           (uint32_t)clamp255(c.b + t.b);
}

// Differences may be negative, which is why Rgb holds signed ints and the clamping waits until
// add_tint.
Rgb tint_between(uint32_t shown, uint32_t drawn_for)
{
    Rgb a = rgb(shown), b = rgb(drawn_for);
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}

bool tint_zero(Rgb t)
{
    return t.r == 0 && t.g == 0 && t.b == 0;
}

// The four shade colours of the cell a game-area pixel lies in.
struct CellColors {
    // An impossible cell, so the first call of at() fills c, which has no value before that.
    int cx = -1000, cy = -1000;
    uint32_t c[4];

    void at(int gx, int gy)
    {
        if (!opt.sgb) {
            // Without Super Game Boy colours one palette serves the whole picture, and cx = 0
            // marks it as loaded.
            if (cx != 0) {
                memcpy(c, dmg_palette, sizeof c);
                cx = 0;
            }
            return;
        }
        // Columns left of the screen (wide view) take the first cell column.
        int x = gx < 0 ? 0 : gx / 8, y = gy / 8;
        if (x == cx && y == cy)
            return;
        cx = x;
        cy = y;
        for (int s = 0; s < 4; s++)
            c[s] = sgb_pixel_color(x, y, s);
    }
};

void fill_block(uint32_t *block, size_t stride, int n, uint32_t color)
{
    for (int v = 0; v < n; v++)
        for (int u = 0; u < n; u++)
            block[v * stride + u] = color;
}

// Fills one n x n block for one game pixel. Without a replacement image it uses the plain shade
// colour, otherwise it samples the matching k x k part of the tile art, k being the art's own
// scale.
void draw_background(const PixelSource &r, const CellColors &cc, uint32_t *block, size_t stride, int n)
{
    const InternedTile *tile = tile_interned(r.bg_tile);
    const TileImage *img = tile ? tile->image : nullptr;
    if (!img) {
        fill_block(block, stride, n, cc.c[r.bg_shade & 3]);
        return;
    }
    const int k = img->scale, w = img->width, p = tile->palette;
    // bg_pos counts pixels within the 8 x 8 tile, row in the upper bits. With k = 4 and w = 32,
    // position 19 is row 2, column 3, so the offset is 2 * 4 * 32 + 3 * 4 = 268 samples.
    const uint32_t *base = img->argb + (size_t)(r.bg_pos >> 3) * k * w + (r.bg_pos & 7) * k;
    const uint32_t zero = cc.c[p & 3]; // what colour index 0 shows
    // The fifth entry of by_level answers IMAGE_CLEAR, which is 4, so the loop needs no test for
    // clear samples.
    if (img->indexed) {
        // grey level 0-3 through the palette; clear samples show index 0
        const uint32_t by_level[5] = {cc.c[p & 3], cc.c[(p >> 2) & 3], cc.c[(p >> 4) & 3], cc.c[(p >> 6) & 3], zero};
        const uint8_t *lv = img->levels + (base - img->argb);
        for (int v = 0; v < n; v++) {
            // v * k / n picks the nearest sample when art and output scales differ: with k = 4 and
            // n = 8, row 5 reads sample row 2.
            const uint8_t *row = lv + (size_t)(v * k / n) * w;
            for (int u = 0; u < n; u++)
                block[v * stride + u] = by_level[row[u * k / n]];
        }
        return;
    }
    // Full-colour art is drawn for the palette in ref_bgp, and the tint is the distance from that
    // colour to the one shown now. With ref_bgp 0xE4, index 2 stands for shade 2; if the game now
    // shows shade 3, the tint is colour 3 minus colour 2.
    const Rgb tint = tint_between(cc.c[r.bg_shade & 3], cc.c[(img->ref_bgp >> (2 * r.bg_index)) & 3]);
    // A shortcut for the unchanged palette at equal scale; it gives the same pixels as the general
    // loop below.
    if (tint_zero(tint) && k == n) {
        for (int v = 0; v < n; v++)
            for (int u = 0; u < n; u++) {
                uint32_t s = base[(size_t)v * w + u];
                block[v * stride + u] = (s >> 24) < 128 ? zero : (s | 0xFF000000u);
            }
        return;
    }
    for (int v = 0; v < n; v++)
        for (int u = 0; u < n; u++) {
            uint32_t s = base[(size_t)(v * k / n) * w + u * k / n];
            block[v * stride + u] = (s >> 24) < 128 ? zero : add_tint(s, tint);
        }
}

void draw_sprite(const PixelSource &r, const CellColors &cc, uint32_t *block, size_t stride, int n)
{
    const int f = r.obj_flags;
    const InternedTile *tile = tile_interned(r.obj_tile);
    const TileImage *img = tile ? tile->image : nullptr;
    if (!img) {
        // Plain sprites rely on the recorded flag for visibility, while replaced ones work it out
        // below, since their art may cover pixels the original left clear.
        if (f & PIX_OBJ_SHOWN)
            fill_block(block, stride, n, cc.c[r.obj_shade & 3]);
        return;
    }
    if ((f & PIX_OBJ_BEHIND) && r.bg_index != 0)
        return;
    const int k = img->scale, w = img->width, p = tile->palette;
    const uint32_t *base = img->argb + (size_t)(r.obj_pos >> 3) * k * w + (r.obj_pos & 7) * k;
    Rgb tint = {0, 0, 0};
    // Index 0 has no sprite shade to compare with, so art drawn there keeps its own colours.
    if (!img->indexed && r.obj_index != 0) {
        const uint8_t ref = (f & PIX_OBJ_OBP1) ? img->ref_obp1 : img->ref_obp0;
        tint = tint_between(cc.c[r.obj_shade & 3], cc.c[(ref >> (2 * r.obj_index)) & 3]);
    }
    for (int v = 0; v < n; v++) {
        // Flips mirror just the samples inside this block, so obj_pos has to be the position in
        // the unflipped tile already. With n = 4, a flipped row 0 reads row 3.
        const int sv = (f & PIX_OBJ_YFLIP) ? n - 1 - v : v;
        for (int u = 0; u < n; u++) {
            const int su = (f & PIX_OBJ_XFLIP) ? n - 1 - u : u;
            const size_t at = (size_t)(sv * k / n) * w + su * k / n;
            if (img->indexed) {
                // level 0 (and clear samples) leave what is behind the sprite
                const int level = img->levels[(base - img->argb) + at];
                if (level != 0 && level != IMAGE_CLEAR)
                    block[v * stride + u] = cc.c[(p >> (2 * level)) & 3];
                continue;
            }
            const uint32_t s = base[at];
            if ((s >> 24) >= 128)
                block[v * stride + u] = add_tint(s, tint);
        }
    }
}

// Redraws the game area from the records: `cols` records per row (160, or
// 256 for the wide lines, whose column c is game x = c - first_x), placed
// at source pixel (ox, oy) of the picture.
void redraw_game_area(const PixelSource *rows, int cols, int first_x, int ox, int oy, uint32_t *out, size_t stride,
                      int n)
{
    CellColors cc;
    for (int y = 0; y < 144; y++) {
        const PixelSource *row = rows + (size_t)y * cols;
        for (int x = 0; x < cols; x++) {
            const PixelSource &r = row[x];
            uint32_t *block = out + (size_t)(oy + y) * n * stride + (size_t)(ox + x) * n;
            cc.at(x - first_x, y);
            draw_background(r, cc, block, stride, n);
            if (r.obj_tile != -1)
                draw_sprite(r, cc, block, stride, n);
        }
    }
}

// Builds the first line of each enlarged row pixel by pixel and copies it n - 1 times. out must
// hold w * n by h * n pixels.
void enlarge(const uint32_t *image, int w, int h, uint32_t *out, int n)
{
    const size_t stride = (size_t)w * n;
    for (int y = 0; y < h; y++) {
        uint32_t *dst = out + (size_t)y * n * stride;
        for (int x = 0; x < w; x++) {
            const uint32_t c = image[(size_t)y * w + x];
            for (int u = 0; u < n; u++)
                dst[(size_t)x * n + u] = c;
        }
        for (int v = 1; v < n; v++)
            memcpy(dst + v * stride, dst, stride * 4);
    }
}

} // namespace

// With a largest tile scale of 8, hint 0 or 20 gives 8, hint 4 gives 4, and hint 1 gives 0 because
// enlarging by one is pointless.
int mods_hd_scale(int hint)
{
    const int m = (tile_images_loaded() && mods_active()) ? tile_max_scale() : 1;
    if (hint < 1 || hint >= m)
        return m <= 1 ? 0 : m;
    return hint < 2 ? 0 : hint;
}

bool mods_compose_hd(int view, const uint32_t *image, int width, int height, int scale_hint,
                     const uint32_t **out, int *out_w, int *out_h)
{
    const int n = mods_hd_scale(scale_hint);
    if (n == 0 || !mods_active() || !tile_images_loaded())
        return false;
    const size_t ow = (size_t)width * n, oh = (size_t)height * n;
    if (ow * oh > hd.capacity) {
        // The new buffer is obtained before the old one is freed, so a failed allocation leaves hd
        // consistent and the output arguments untouched.
        uint32_t *buf = (uint32_t *)malloc(ow * oh * 4);
        if (!buf)
            return false;
        free(hd.out);
        hd.out = buf;
        hd.capacity = ow * oh;
    }
    enlarge(image, width, height, hd.out, n);

    const bool sgb = opt.sgb;
    // Under a Super Game Boy screen mask the game area stays as composed.
    const bool masked = sgb && sgb_mask_mode() != 0;
    if (tile_interned_any() && !masked) {
        if (view == VIEW_WIDE) {
            if (wide_has_content)
                redraw_game_area(&pixel_src_wide[0][0], 256, 48, 0, 0, hd.out, ow, n);
            else
                redraw_game_area(&pixel_src[0][0], 160, 0, 48, 0, hd.out, ow, n);
        } else if (view == VIEW_FRAME) {
            // With the border, the 256 x 224 screen starts at x = 72 in this view, so the game
            // area is at 72 + 48 = 120 and (224 - 144) / 2 = 40.
            redraw_game_area(&pixel_src[0][0], 160, 0, sgb ? 120 : 48, sgb ? 40 : 0, hd.out, ow, n);
        } else {
            redraw_game_area(&pixel_src[0][0], 160, 0, sgb ? 48 : 0, sgb ? 40 : 0, hd.out, ow, n);
        }
    }
    if (sgb && view != VIEW_WIDE)
        border_hd_draw(image, width, view == VIEW_FRAME ? 72 : 0, hd.out, ow, n);
    *out = hd.out;
    *out_w = (int)ow;
    *out_h = (int)oh;
    return true;
}
