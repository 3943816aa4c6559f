// The Super Game Boy accessors the mods layer colours tiles and the border
// with (the colour and border module provides them).
#pragma once

#include <cstdint>

int sgb_mask_mode(void);
uint32_t sgb_backdrop(void);
uint32_t sgb_pixel_color(int cx, int cy, int shade);
bool sgb_has_border(void);
uint32_t sgb_border_color(int pal, int ci);
uint16_t sgb_border_entry(int tx, int ty);
const uint8_t *sgb_border_tile(int tile);
