// Stand-ins until the Super Game Boy colour module is merged: its own
// definitions replace these weak ones at link time.
#include "mods/sgb_access.h"

#include "platform/platform.h"

namespace {
uint8_t no_tile[32];
}

__attribute__((weak)) int sgb_mask_mode(void) { return 0; }
__attribute__((weak)) uint32_t sgb_backdrop(void) { return dmg_palette[0]; }
__attribute__((weak)) uint32_t sgb_pixel_color(int, int, int shade) { return dmg_palette[shade & 3]; }
__attribute__((weak)) bool sgb_has_border(void) { return false; }
__attribute__((weak)) uint32_t sgb_border_color(int, int) { return 0xFF000000; }
__attribute__((weak)) uint16_t sgb_border_entry(int, int) { return 0; }
__attribute__((weak)) const uint8_t *sgb_border_tile(int) { return no_tile; }
