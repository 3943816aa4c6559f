// Cost of composing one presented frame in each view, on a plain handheld
// and under the Super Game Boy (with a full border), plus the per-frame
// work sgb_frame does in every run, headless ones included.
#include <cstdint>
#include <cstdio>

#include "bench_timing.h"
#include "gb.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"

namespace {

// Every input is filled by formula instead of by running a game, so each run composes the same
// picture.
void scene(void)
{
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            ppu_shades[y][x] = (uint8_t)((x * 7 + y * 3 + x / 8) & 3);
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            ppu_wide[y][x] = (uint8_t)((x * 5 + y) & 3);
    // The reset comes first because the fills below write into this same state and have to outlast
    // it.
    sgb_reset();
    SgbState &s = sgb_state;
    for (int cy = 0; cy < 18; cy++)
        for (int cx = 0; cx < 20; cx++)
            s.attr[cy][cx] = (uint8_t)((cx + cy) & 3);
    for (int i = 0; i < 8192; i++)
        s.border_tiles[i] = (uint8_t)(i * 37 + (i >> 5));
    // The map is 32 by 32 cells. The 20 by 18 cells behind the game picture stay 0, the rest get a
    // tile number, palette bits from bit 10 and flip bits 14 and 15. Cell 49 (column 17, row 1)
    // becomes 0x31 | 0x0400 | 0xC000 = 0xC431.
    for (int i = 0; i < 1024; i++) {
        const int tx = i % 32, ty = i / 32;
        const bool centre = tx >= 6 && tx < 26 && ty >= 5 && ty < 23;
        s.border_map[i] = (uint16_t)(centre ? 0 : (i & 0xFF) | (i & 3) << 10 | (i & 0x30) << 10);
    }
    // 0x0421 adds one to each 5-bit colour channel, so entries 0 to 31 are a grey ramp ending at
    // 0x7FFF.
    for (int i = 0; i < 64; i++)
        s.border_pal[i] = (uint16_t)(i * 0x0421);
    s.has_border = true;
}

} // namespace

int main()
{
    scene();
    const int n = 3000;
    const char *names[VIEW_COUNT] = {"original", "frame", "wide"};
    for (bool sgb : {false, true})
        for (int view = 0; view < VIEW_COUNT; view++) {
            opt.sgb = sgb;
            opt.view = view;
            wide_has_content = view == VIEW_WIDE;
            int w = 0, h = 0;
            // The volatile sink uses a pixel of each result, so the composing can't be dropped as
            // unused work.
            volatile uint32_t sink = 0;
            const double us = micros_per_call(
                [&] {
                    const uint32_t *img = compose_frame(&w, &h, 1);
                    sink = sink + img[0];
                },
                n);
            printf("compose %-8s %-5s %3dx%-3d %8.1f us/frame\n", names[view], sgb ? "sgb" : "plain", w, h, us);
        }
    opt.sgb = true;
    for (int view : {VIEW_ORIGINAL, VIEW_WIDE}) {
        opt.view = view;
        printf("sgb_frame (%s view)          %8.1f us/frame\n", names[view], micros_per_call(sgb_frame, n));
    }
    return 0;
}
