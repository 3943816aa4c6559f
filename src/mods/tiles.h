// Per-pixel tile records for high-resolution tile replacement, and the
// per-frame interning of the tiles they refer to.
#pragma once

#include <cstdint>

// Which tiles produced one pixel of the picture.
struct PixelSource {
    int16_t bg_tile;   // interned background/window tile, -1 none
    int16_t obj_tile;  // interned sprite tile, -1 none
    uint8_t bg_pos;    // (row << 3) | column inside the background tile
    uint8_t bg_index;  // background colour index 0-3
    uint8_t bg_shade;  // bg_index through BGP
    uint8_t obj_pos;   // (row << 3) | column in tile-data order, flips applied
    uint8_t obj_index; // sprite colour index 0-3
    uint8_t obj_shade; // obj_index through the sprite's palette
    uint8_t obj_flags; // PIX_OBJ_* bits
};

enum {
    PIX_OBJ_XFLIP = 1,
    PIX_OBJ_YFLIP = 2,
    PIX_OBJ_BEHIND = 4, // behind a non-zero background
    PIX_OBJ_SHOWN = 8,  // this sprite pixel is the one on screen
    PIX_OBJ_OBP1 = 16,
};

extern PixelSource pixel_src[144][160];
extern PixelSource pixel_src_wide[144][256];

// Whether the picture processor should fill the records for the next line.
bool tile_records_wanted();
// Index of the 16 tile bytes at `tile` drawn with `palette`, kind 0
// background/window or 1 sprite; -1 when the table is full.
int16_t tile_intern(const uint8_t *tile, uint8_t palette, int kind);
// Forgets the interned tiles at each frame start.
void tile_intern_reset();
