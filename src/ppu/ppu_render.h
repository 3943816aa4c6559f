// Pieces shared by the normal and the wide line renderer.
#pragma once

#include <cstdint>
#include <cstring>

#include "gb.h"
#include "mods/tiles.h"

struct PpuState {
    int wide_nomask; // QD_WIDE_NOMASK: -1 until read at the first line, then 0 or 1
    // The LCD reached a vertical blank since it was last switched on (true
    // from power-on, when nothing switched it on).
    bool vblank_since_on;
};
extern PpuState ppu_state;

enum {
    LCDC_BG_ON = 0x01, // background and window
    LCDC_OBJ_ON = 0x02,
    LCDC_OBJ_TALL = 0x04,
    LCDC_BG_MAP = 0x08,
    LCDC_TILE_DATA = 0x10,
    LCDC_WIN_ON = 0x20,
    LCDC_WIN_MAP = 0x40,
    LCDC_LCD_ON = 0x80,
};

enum { OAM_OBP1 = 0x10, OAM_XFLIP = 0x20, OAM_YFLIP = 0x40, OAM_BEHIND = 0x80 };

// VRAM offset of a background/window tile's 16 bytes: numbers are signed
// around 0x9000 unless LCDC selects the 0x8000 area.
inline int ppu_tile_offset(uint8_t lcdc, uint8_t tile)
{
    return (lcdc & LCDC_TILE_DATA) ? tile * 16 : 0x1000 + (int8_t)tile * 16;
}

// Colour index of column `col` (0 = bit 7) of a two-byte tile row.
inline int ppu_row_pixel(const uint8_t *row, int col)
{
    int bit = 7 - col;
    return (((row[1] >> bit) & 1) << 1) | ((row[0] >> bit) & 1);
}

inline void ppu_reset_records(PixelSource *src, int count)
{
    for (int i = 0; i < count; i++)
        src[i] = PixelSource{-1, -1, 0, 0, 0, 0, 0, 0, 0};
}

// Neighbouring pixels mostly come from the same tile: intern it once per run.
struct PpuInternRun {
    int offset = -1;
    int16_t index = -1;

    int16_t get(int tile_offset)
    {
        if (tile_offset != offset || index < 0) {
            offset = tile_offset;
            index = tile_intern(gb.vram + tile_offset, gb.io[IO_BGP], 0);
        }
        return index;
    }
};

inline void ppu_record_bg(PixelSource &r, PpuInternRun &run, int tile_offset, int row, int col)
{
    r.bg_pos = (uint8_t)((row << 3) | col);
    r.bg_tile = run.get(tile_offset);
}

struct PpuSprite {
    uint8_t y, x, tile, attr, oam;
};

// The sprites on line `ly`, at most 10, in drawing order: lowest priority
// first, so later ones overwrite. Returns their count.
int ppu_line_sprites(int ly, int height, PpuSprite out[10]);

// Draws the row of `s` that falls on line `ly` with its left edge at output
// column `left` of a line `width` wide; `idx` holds the background indexes.
// Returns whether a pixel was shown outside the columns [inner_lo, inner_hi).
template <bool Rec>
bool ppu_draw_sprite(const PpuSprite &s, int ly, int height, int left, int width, const uint8_t *idx,
                     uint8_t *out, PixelSource *src, int inner_lo, int inner_hi)
{
    int row = ly - (s.y - 16);
    if (s.attr & OAM_YFLIP)
        row = height - 1 - row;
    int tile = (height == 16 ? s.tile & 0xFE : s.tile) + (row > 7);
    const uint8_t *data = gb.vram + tile * 16;
    const uint8_t *bytes = data + 2 * (row & 7);
    uint8_t palette = gb.io[(s.attr & OAM_OBP1) ? IO_OBP1 : IO_OBP0];
    bool behind = s.attr & OAM_BEHIND, xflip = s.attr & OAM_XFLIP;
    bool outside = false;

    int16_t interned = -1;
    uint8_t flags = 0;
    if (Rec) {
        interned = tile_intern(data, palette, 1);
        flags = (uint8_t)(((s.attr >> 5) & 7) | ((s.attr & OAM_OBP1) ? PIX_OBJ_OBP1 : 0));
    }
    for (int c = 0; c < 8; c++) {
        int x = left + c;
        if (x < 0 || x >= width)
            continue;
        int col = xflip ? 7 - c : c;
        int index = ppu_row_pixel(bytes, col);
        bool shown = index != 0 && !(behind && idx[x] != 0);
        uint8_t shade = (uint8_t)((palette >> (2 * index)) & 3);
        if (shown) {
            out[x] = shade;
            if (x < inner_lo || x >= inner_hi)
                outside = true;
        }
        // A pixel hidden behind the background leaves whatever a lower-priority
        // sprite drew there: sprites are drawn back to front and only shown
        // pixels are written (hardware would let it mask the lower sprite).
        if (Rec) {
            PixelSource &r = src[x];
            if (shown || r.obj_tile == -1 || !(r.obj_flags & PIX_OBJ_SHOWN)) {
                r.obj_tile = interned;
                r.obj_index = (uint8_t)index;
                r.obj_pos = (uint8_t)(((row & 7) << 3) | col);
                r.obj_shade = shade;
                r.obj_flags = (uint8_t)(flags | (shown ? PIX_OBJ_SHOWN : 0));
            }
        }
    }
    return outside;
}

// The line as two bit-planes, as the renderers without records keep it:
// column x at bit 63 - (x & 63) of word x >> 6, the order tile bytes hold
// pixels in (column 0 = bit 7). Scrolling, the window and the palette are
// then a few shifts and masks per 64 pixels.

// For each byte of a tile row, its eight pixels' plane bits as bytes, column
// 0 (bit 7) first: the low plane as 0/1, the high plane as 0/2. A row's
// colour indexes are then one OR of two table entries.
struct PpuPlaneTables {
    uint64_t lo[256], hi[256];
    constexpr PpuPlaneTables() : lo(), hi()
    {
        for (int v = 0; v < 256; v++)
            for (int col = 0; col < 8; col++)
                if (v & (0x80 >> col)) {
                    lo[v] |= (uint64_t)1 << (8 * col);
                    hi[v] |= (uint64_t)2 << (8 * col);
                }
    }
};
inline constexpr PpuPlaneTables ppu_planes;

// Bits reversed: an X-flipped sprite row.
struct PpuReverseTable {
    uint8_t v[256];
    constexpr PpuReverseTable() : v()
    {
        for (int i = 0; i < 256; i++)
            for (int b = 0; b < 8; b++)
                if (i & (1 << b))
                    v[i] |= (uint8_t)(0x80 >> b);
    }
};
inline constexpr PpuReverseTable ppu_reversed;

// A palette register as selects on bit-planes: shade bit j of a pixel is
// bit j of the palette's entry for its index, a two-level choice by the
// index's low, then high bit.
struct PpuPaletteBits {
    uint64_t e0[2], d01[2], e2[2], d23[2]; // entry 0, entry 0 ^ 1, entry 2, entry 2 ^ 3
};

inline PpuPaletteBits ppu_palette_bits(uint8_t palette)
{
    auto entry = [palette](int index, int bit) { return 0 - (uint64_t)((palette >> (2 * index + bit)) & 1); };
    PpuPaletteBits p;
    for (int j = 0; j < 2; j++) {
        p.e0[j] = entry(0, j);
        p.d01[j] = entry(0, j) ^ entry(1, j);
        p.e2[j] = entry(2, j);
        p.d23[j] = entry(2, j) ^ entry(3, j);
    }
    return p;
}

inline uint64_t ppu_shade_plane(const PpuPaletteBits &p, int bit, uint64_t lo, uint64_t hi)
{
    const uint64_t hi0 = p.e0[bit] ^ (p.d01[bit] & lo), hi1 = p.e2[bit] ^ (p.d23[bit] & lo);
    return hi0 ^ ((hi0 ^ hi1) & hi);
}

// Drops the first `s` (0-63) pixels of N words.
template <int N> inline void ppu_planes_skip(uint64_t w[N], int s)
{
    for (int i = 0; i < N - 1; i++)
        w[i] = w[i] << s | (w[i + 1] >> 1) >> (63 - s);
    w[N - 1] <<= s;
}

// Moves every pixel of N words `n` (0 to 64 N - 1) columns right, zeros
// coming in.
template <int N> inline void ppu_planes_delay(uint64_t w[N], int n)
{
    const int q = n >> 6, r = n & 63;
    uint64_t in[2 * N];
    for (int i = 0; i < N; i++) {
        in[i] = 0;
        in[N + i] = w[i];
    }
    for (int i = 0; i < N; i++)
        w[i] = in[N + i - q] >> r | (in[N + i - q - 1] << 1) << (63 - r);
}

// Pixels x to x + 7 (x from -8 to 64 N - 1) of a line plane of N words
// padded by a zero word on each side, as one byte, the first pixel in bit 7.
inline unsigned ppu_planes_byte(const uint64_t *padded, int x)
{
    const int p = x + 64, i = p >> 6, r = p & 63;
    return (unsigned)((padded[i] << r | (padded[i + 1] >> 1) >> (63 - r)) >> 56);
}

// Eight pixels per group from a word of each shade plane, `groups` groups.
inline void ppu_expand_shades(uint64_t s0, uint64_t s1, int groups, uint8_t *out)
{
    uint8_t b0[8], b1[8]; // byte g: pixels 8g to 8g + 7
    const uint64_t v0 = __builtin_bswap64(s0), v1 = __builtin_bswap64(s1);
    memcpy(b0, &v0, 8);
    memcpy(b1, &v1, 8);
#pragma GCC unroll 8
    for (int g = 0; g < groups; g++) {
        const uint64_t v = ppu_planes.lo[b0[g]] | ppu_planes.hi[b1[g]];
        memcpy(out + 8 * g, &v, 8);
    }
}

// ppu_draw_sprite without records: the sprite's row with its left edge at
// column `left` of a line `Width` wide, onto the line's shades; `opaque`
// marks the background's non-zero pixels (padded as for ppu_planes_byte).
// Returns whether a pixel was shown outside the columns [inner_lo, inner_hi).
template <int Width>
bool ppu_draw_sprite_row(const PpuSprite &s, int ly, int height, int left, const uint64_t *opaque, uint8_t *out,
                         int inner_lo, int inner_hi)
{
    if (left <= -8 || left >= Width)
        return false;
    int row = ly - (s.y - 16);
    if (s.attr & OAM_YFLIP)
        row = height - 1 - row;
    const int tile = (height == 16 ? s.tile & 0xFE : s.tile) + (row > 7);
    const uint8_t *bytes = gb.vram + tile * 16 + 2 * (row & 7);
    unsigned lo = bytes[0], hi = bytes[1];
    if (s.attr & OAM_XFLIP) {
        lo = ppu_reversed.v[lo];
        hi = ppu_reversed.v[hi];
    }
    unsigned shown = lo | hi; // colour 0 is transparent
    if (s.attr & OAM_BEHIND)
        shown &= ~ppu_planes_byte(opaque, left);
    if (!shown)
        return false;
    const PpuPaletteBits palette = ppu_palette_bits(gb.io[(s.attr & OAM_OBP1) ? IO_OBP1 : IO_OBP0]);
    const uint64_t shades = ppu_planes.lo[ppu_shade_plane(palette, 0, lo, hi) & 0xFF] |
                            ppu_planes.hi[ppu_shade_plane(palette, 1, lo, hi) & 0xFF];
    const uint64_t mask = ppu_planes.lo[shown] * 0xFF;
    bool outside = false;
    if (left >= 0 && left <= Width - 8) {
        uint64_t line;
        memcpy(&line, out + left, 8);
        line = (line & ~mask) | (shades & mask);
        memcpy(out + left, &line, 8);
        // shown columns left + c for the set bits 7 - c of `shown`
        if (left < inner_lo || left + 8 > inner_hi)
            for (int c = 0; c < 8; c++)
                if (((shown >> (7 - c)) & 1) && (left + c < inner_lo || left + c >= inner_hi))
                    outside = true;
        return outside;
    }
    for (int c = 0; c < 8; c++) {
        const int x = left + c;
        if (x >= 0 && x < Width && ((mask >> (8 * c)) & 1)) {
            out[x] = (uint8_t)(shades >> (8 * c));
            if (x < inner_lo || x >= inner_hi)
                outside = true;
        }
    }
    return outside;
}
