/*
 * Enlarges the Super Game Boy border n times and copies it around the game window of an already
 * enlarged frame. Each draw hashes the visible border pixels and the other inputs; only when the
 * hash differs, or the last attempt failed, are the cached pixels rebuilt from the plain frame and
 * then from a whole replacement picture or, without one, from replaced tiles. Parts of a whole
 * picture that lie over the game window go into a separate overlay, blended on every draw because
 * the game beneath keeps changing. All state is in one static cache, so calls must not overlap.
 */
#include "mods/border_hd.h"

#include <cstdlib>
#include <cstring>

#include "sgb/sgb.h"
#include "mods/tiles.h"

namespace {

constexpr int BW = 256, BH = 224;
// The game window inside the border, in source pixels.
constexpr int WIN_X0 = 48, WIN_X1 = 208, WIN_Y0 = 40, WIN_Y1 = 184;

// Both buffers hold capacity pixels in rows of BW * n, so the row length follows the current n.
// The overlay's contents count only while overlay_used is set.
struct BorderCache {
    uint32_t *cache, *overlay;
    size_t capacity;
    bool valid, overlay_used;
    uint64_t hash;
} b;

// The alpha of src is in the top byte. A mixed result is opaque whatever alpha dst has: with a =
// 128, s = 255 and d = 0 a channel becomes 128 * 255 / 255 = 128.
uint32_t blend(uint32_t src, uint32_t dst)
{
    const uint32_t a = src >> 24;
    if (a == 0)
        return dst;
    if (a == 255)
        return src;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        uint32_t s = src >> sh & 255, d = dst >> sh & 255;
        out |= ((a * s + (255 - a) * d) / 255) << sh;
    }
    return out;
}

// FNV-1a, byte by byte. The replacement picture enters by its address, not its pixels. The game
// window is left out, or each game frame would force a rebuild.
uint64_t source_hash(const uint32_t *image, int width, int offset, int n)
{
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            h = (h ^ (v & 255)) * 0x100000001B3ull;
            v >>= 8;
        }
    };
    mix((uint64_t)(uintptr_t)tile_border_image(), 8);
    // Clear replacement pixels show the backdrop, which the border's own
    // pixels need not show anywhere.
    mix(sgb_backdrop(), 4);
    mix((uint64_t)n, 8);
    mix((uint64_t)offset, 8);
    for (int y = 0; y < BH; y++) {
        const uint32_t *row = image + (size_t)y * width + offset;
        const bool window_row = y >= WIN_Y0 && y < WIN_Y1;
        for (int x = 0; x < BW; x++)
            if (!window_row || x < WIN_X0 || x >= WIN_X1)
                mix(row[x], 4);
    }
    return h;
}

bool in_window(int x, int y)
{
    return x >= WIN_X0 && x < WIN_X1 && y >= WIN_Y0 && y < WIN_Y1;
}

// Nearest-pixel sampling from the picture's scale s to n: with s = 4 and n = 3, output column 5
// reads source column 20 / 3 = 6. Border pixels can be blended with the backdrop once, here;
// window pixels keep their alpha for the blend at draw time.
void from_whole_border(const TileImage *img, int n)
{
    const size_t cw = (size_t)BW * n;
    const uint32_t backdrop = sgb_backdrop();
    const int s = img->scale;
    b.overlay_used = true;
    for (int y = 0; y < BH * n; y++)
        for (int x = 0; x < BW * n; x++) {
            const uint32_t px = img->argb[(size_t)(y * s / n) * img->width + x * s / n];
            const size_t i = (size_t)y * cw + x;
            if (in_window(x / n, y / n))
                b.overlay[i] = px;
            else
                b.cache[i] = blend(px, backdrop);
        }
}

void from_border_tiles(int n)
{
    const size_t cw = (size_t)BW * n;
    const uint32_t backdrop = sgb_backdrop();
    for (int cy = 0; cy < BH / 8; cy++)
        for (int cx = 0; cx < BW / 8; cx++) {
            const uint16_t entry = sgb_border_entry(cx, cy);
            const TileImage *img = tile_table_find(sgb_border_tile(entry), 32, TILE_ANY_PALETTE);
            // A tile without a replacement keeps the enlarged original pixels that rebuild has
            // already put in the cache.
            if (!img)
                continue;
            const int k = img->scale;
            for (int row = 0; row < 8 * n; row++)
                for (int col = 0; col < 8 * n; col++) {
                    const int x = cx * 8 * n + col, y = cy * 8 * n + row;
                    if (in_window(x / n, y / n))
                        continue;
                    // Flips are applied in output pixels, before scaling to the image: with n = 2,
                    // column 0 of a mirrored tile reads column 15.
                    const int sc = (entry & 0x4000) ? 8 * n - 1 - col : col;
                    const int sr = (entry & 0x8000) ? 8 * n - 1 - row : row;
                    const uint32_t px = img->argb[(size_t)(sr * k / n) * img->width + sc * k / n];
                    b.cache[(size_t)y * cw + x] = blend(px, backdrop);
                }
        }
}

bool rebuild(const uint32_t *image, int width, int offset, int n)
{
    const size_t need = (size_t)BW * n * BH * n;
    // The buffers only grow. Both new ones must be obtained before the old are freed, so a failure
    // leaves the cache's pointers and capacity consistent.
    if (need > b.capacity) {
        uint32_t *cache = (uint32_t *)malloc(need * 4), *overlay = (uint32_t *)malloc(need * 4);
        if (!cache || !overlay) {
            free(cache);
            free(overlay);
            return false;
        }
        free(b.cache);
        free(b.overlay);
        b.cache = cache;
        b.overlay = overlay;
        b.capacity = need;
    }
    const size_t cw = (size_t)BW * n;
    for (int y = 0; y < BH * n; y++)
        for (int x = 0; x < BW * n; x++)
            b.cache[(size_t)y * cw + x] = image[(size_t)(y / n) * width + offset + x / n];
    b.overlay_used = false;
    // A whole picture takes precedence over single tiles. The overlay is cleared first because
    // from_whole_border fills only its window part.
    if (const TileImage *whole = tile_border_image()) {
        memset(b.overlay, 0, need * 4);
        from_whole_border(whole, n);
    } else if (sgb_has_border()) {
        from_border_tiles(n);
    }
    return true;
}

} // namespace

void border_hd_draw(const uint32_t *image, int width, int offset, uint32_t *out, size_t stride, int n)
{
    const uint64_t h = source_hash(image, width, offset, n);
    // After a failed rebuild valid stays false, so this draw leaves out untouched and the next one
    // tries again.
    if (!b.valid || h != b.hash) {
        b.valid = rebuild(image, width, offset, n);
        b.hash = h;
        if (!b.valid)
            return;
    }
    const size_t cw = (size_t)BW * n;
    uint32_t *dst0 = out + (size_t)offset * n;
    for (int y = 0; y < BH * n; y++) {
        const uint32_t *src = b.cache + (size_t)y * cw;
        uint32_t *dst = dst0 + (size_t)y * stride;
        const int sy = y / n;
        // On window rows only the side strips are copied, 48 * n pixels on each side. The middle
        // must already hold the enlarged game picture, which the overlay is then blended onto.
        if (sy >= WIN_Y0 && sy < WIN_Y1) {
            memcpy(dst, src, (size_t)WIN_X0 * n * 4);
            memcpy(dst + WIN_X1 * n, src + WIN_X1 * n, (size_t)(BW - WIN_X1) * n * 4);
            if (b.overlay_used) {
                const uint32_t *ov = b.overlay + (size_t)y * cw;
                for (int x = WIN_X0 * n; x < WIN_X1 * n; x++)
                    dst[x] = blend(ov[x], dst[x]);
            }
        } else {
            memcpy(dst, src, cw * 4);
        }
    }
}
