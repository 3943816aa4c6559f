// Tile records stay off until replacement images or the dump are available.
#include "mods/tiles.h"

PixelSource pixel_src[144][160];
PixelSource pixel_src_wide[144][256];

bool tile_records_wanted()
{
    return false;
}

int16_t tile_intern(const uint8_t *, uint8_t, int)
{
    return -1;
}

void tile_intern_reset()
{
}
