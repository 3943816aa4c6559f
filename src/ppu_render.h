// Pieces shared by the normal and the wide line renderer.
#pragma once

#include <cstdint>

#include "gb.h"
#include "mods/tiles.h"

struct PpuState {
    int wide_nomask; // QD_WIDE_NOMASK: -1 until read at the first line, then 0 or 1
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
