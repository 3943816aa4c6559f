// PNG files of mod packs, checked before they are decoded: the header gives
// the size, and a picture of the wrong size is refused without decoding it.
#pragma once

#include <cstdint>

struct TileImage {
    int width, height;
    uint32_t *argb; // width x height, alpha in the top byte
    int scale;      // width / 8 for tiles, width / 256 for the whole border
    bool indexed;
    uint8_t ref_bgp, ref_obp0, ref_obp1;
    uint8_t *levels; // indexed art: grey level 0-3 of each pixel, IMAGE_CLEAR when alpha < 128
};

constexpr uint8_t IMAGE_CLEAR = 4;

enum ImageShape { IMAGE_TILE, IMAGE_BORDER };

// Largest scale of any image: 16 x 8 = 128-pixel tiles, 4096 x 3584 borders.
constexpr int MODS_MAX_SCALE = 16;

// Reads, checks and decodes one PNG; null (with one message on standard
// error) when the file cannot be used. Free with image_free.
TileImage *image_load(const char *path, ImageShape shape);
void image_free(TileImage *img);
// Marks the image as indexed art and computes its grey levels once.
bool image_make_indexed(TileImage *img);
