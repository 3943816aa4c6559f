// Per-pixel tile records for high-resolution tile replacement, the
// replacement images of the loaded packs, and the per-frame interning of the
// tiles the records refer to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/image.h"
#include "mods/packs.h"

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

// A tile seen in the current frame.
struct InternedTile {
    uint8_t bytes[16];
    uint8_t palette;
    uint8_t kind; // 0 background/window, 1 sprite
    const TileImage *image; // replacement, or null
};

constexpr int TILE_INTERN_MAX = 4096;
constexpr int TILE_ANY_PALETTE = 256;

// Whether the picture processor should fill the records for the next line.
bool tile_records_wanted();
// Index of the 16 tile bytes at `tile` drawn with `palette`, kind 0
// background/window or 1 sprite; -1 when the table is full.
int16_t tile_intern(const uint8_t *tile, uint8_t palette, int kind);
// Forgets the interned tiles at each frame start.
void tile_intern_reset();
int tile_interned_count(void);
const InternedTile *tile_interned(int index);
// Something was interned since the last reset.
bool tile_interned_any(void);

// Loads every correctly named PNG of a pack's "tiles" folder (16-byte keys)
// or "border" folder (32-byte keys of Super Game Boy border tiles). Packs
// are loaded from the highest priority down: a key already in the table
// keeps its image. The table holds a bounded number of images and bytes;
// past that, one message names the pack (`pack`) and its other tiles are
// skipped.
void tile_images_load(const char *folder, bool border_tiles, bool indexed, PackPalettes pal, const char *pack);
// The whole replacement border; a valid one replaces the previous one.
void border_image_load(const char *path);
// The image for (bytes, palette key 0-255 or TILE_ANY_PALETTE), or null.
const TileImage *tile_table_find(const uint8_t *bytes, int len, int palette);
bool tile_images_loaded(void);
// Largest scale of any loaded image, 1 when none.
int tile_max_scale(void);
const TileImage *tile_border_image(void);
// Test aids: frees every image, forgets the interned tiles and the caps;
// other caps for the tile table.
void tile_images_reset(void);
void tile_table_set_caps(size_t images, uint64_t bytes);
// Parses a tile file name: 2 x len hexadecimal digits, for 16-byte keys
// optionally "_" and two digits of a palette, then ".png" in any case.
bool tile_file_name(const char *name, int len, uint8_t *bytes, int *palette);
