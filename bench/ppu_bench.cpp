// Cost of the picture processor per frame: whole frames of line renders
// over a busy scene (background, window, ten sprites on most lines) in the
// plain, the recorded and the wide renderer, and the frame's ticking at the
// grain a game's events give it.
#include <cstdint>
#include <cstdio>

#include "bench_timing.h"
#include "gb.h"
#include "mods/tiles.h"
#include "ppu/ppu.h"

namespace {

void scene(void)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (uint8_t)(seed >> 16);
    };
    for (int i = 0; i < 0x2000; i++)
        gb.vram[i] = next();
    for (int i = 0; i < 40; i++) {
        gb.oam[4 * i] = (uint8_t)(16 + (i * 37) % 150);
        gb.oam[4 * i + 1] = next();
        gb.oam[4 * i + 2] = next();
        gb.oam[4 * i + 3] = next();
    }
    gb.io[IO_SCX] = 13;
    gb.io[IO_SCY] = 7;
    gb.io[IO_WX] = 7 + 100;
    gb.io[IO_WY] = 20;
    gb.io[IO_BGP] = 0xE4;
    gb.io[IO_OBP0] = 0xD2;
    gb.io[IO_OBP1] = 0x1B;
}

// 144 lines rendered as ppu_tick would: the window from WY on.
void frame_lines(bool wide, bool records)
{
    static uint8_t out[WIDE_W];
    int window_line = 0;
    for (int ly = 0; ly < 144; ly++) {
        const bool window = ly >= gb.io[IO_WY];
        PixelSource *src = records ? (wide ? pixel_src_wide[ly] : pixel_src[ly]) : nullptr;
        if (wide)
            ppu_render_line_wide(ly, window_line, window, out, src);
        else
            ppu_render_line(ly, window_line, window, out, src);
        window_line += window;
    }
}

} // namespace

int main()
{
    opt = Options{};
    opt.headless = true;
    scene();
    const int n = 2000;
    struct {
        const char *name;
        uint8_t lcdc;
        uint8_t bgp;
        bool wide, records;
    } cases[] = {
        {"background", 0x91, 0xE4, false, false},
        {"background, other BGP", 0x91, 0x1B, false, false},
        {"background, window", 0xB1, 0xE4, false, false},
        {"background, window, sprites", 0xB3, 0xE4, false, false},
        {"all, with records", 0xB3, 0xE4, false, true},
        {"all, wide view", 0xB3, 0xE4, true, false},
        {"all, wide view with records", 0xB3, 0xE4, true, true},
    };
    for (const auto &c : cases) {
        gb.io[IO_LCDC] = c.lcdc;
        gb.io[IO_BGP] = c.bgp;
        frame_lines(c.wide, c.records); // warm
        const double us = micros_per_call([&] { frame_lines(c.wide, c.records); }, n);
        printf("lines  %-30s %8.1f us/frame %6.1f ns/line\n", c.name, us, us * 1000 / 144);
    }

    // A frame's ticks at 20 and at 4 cycles: the transitions and the
    // per-tick STAT evaluation, with the lines rendered as above.
    ppu_reset();
    gb.io[IO_LCDC] = 0;
    ppu_lcdc_write(0xB3);
    for (int step : {20, 4}) {
        const double us = micros_per_call(
            [&] {
                for (int left = CYCLES_PER_FRAME; left > 0; left -= step)
                    ppu_tick(step);
            },
            n / 4);
        printf("ticks  frame in %2d-cycle ticks          %8.1f us/frame\n", step, us);
    }
    return 0;
}
