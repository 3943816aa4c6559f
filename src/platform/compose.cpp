// Turns the picture processor's shades into the ARGB image of the view.
#include "gb.h"
#include "platform/platform.h"
#include "ppu.h"

const uint32_t dmg_palette[4] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820};

namespace {

struct Compose {
    uint32_t out[400 * 224];
} c;

} // namespace

const uint32_t *compose_frame(int *out_w, int *out_h, int scale_hint)
{
    (void)scale_hint;
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            c.out[y * 160 + x] = dmg_palette[ppu_shades[y][x] & 3];
    *out_w = 160;
    *out_h = 144;
    return c.out;
}
