// Cost of the sound unit per emulated frame: apu_tick after every
// instruction-sized step, a music driver's register writes once per frame,
// the host draining the samples. With 48 kHz output and without.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "apu.h"

namespace {

// T-cycles of a plausible instruction mix, repeated.
const int kSteps[] = {4, 8, 12, 4, 16, 8, 4, 24, 8, 4, 12, 20};

void start_song(int rate)
{
    apu_init(rate);
    apu_write(0xFF26, 0x80);
    apu_write(0xFF24, 0x77);
    apu_write(0xFF25, 0xFF);
    for (int i = 0; i < 16; i++)
        apu_write((uint16_t)(0xFF30 + i), (uint8_t)(i * 0x11));
    apu_write(0xFF10, 0x00);
    apu_write(0xFF11, 0x80);
    apu_write(0xFF12, 0xF3);
    apu_write(0xFF16, 0x40);
    apu_write(0xFF17, 0xA2);
    apu_write(0xFF1A, 0x80);
    apu_write(0xFF1C, 0x20);
    apu_write(0xFF21, 0xF1);
    apu_write(0xFF22, 0x21); // a busy noise clock: a shift every 32 cycles
    apu_write(0xFF23, 0x80);
}

// The driver's per-frame writes: new notes on the tone channels.
void driver_frame(int frame)
{
    int f = 1500 + (frame * 37) % 400;
    apu_write(0xFF13, (uint8_t)f);
    apu_write(0xFF14, (uint8_t)(0x80 | (f >> 8)));
    apu_write(0xFF18, (uint8_t)(f + 100));
    apu_write(0xFF19, (uint8_t)(0x80 | ((f + 100) >> 8)));
    apu_write(0xFF1D, (uint8_t)(f - 200));
    apu_write(0xFF1E, (uint8_t)(0x80 | ((f - 200) >> 8)));
    if (frame % 8 == 0)
        apu_write(0xFF23, 0x80);
}

// Seconds for `frames` emulated frames. `merged`: the ticks reach the unit
// the way the clock gives them, in pieces up to the unit's next event.
double run(int rate, int frames, bool merged)
{
    static int16_t buf[2 * 4096];
    start_song(rate);
    size_t samples = 0;
    unsigned k = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; frame++) {
        driver_frame(frame);
        int lag = 0, budget = merged ? apu_cycles_to_sound_event(CYCLES_PER_FRAME) : 0;
        for (int cycles = 0; cycles < CYCLES_PER_FRAME;) {
            int n = kSteps[k++ % (sizeof kSteps / sizeof kSteps[0])];
            cycles += n;
            if (!merged) {
                apu_tick(n);
                continue;
            }
            if ((lag += n) >= budget) {
                apu_catch_up(lag - n);
                apu_tick(n);
                lag = 0;
                budget = apu_cycles_to_sound_event(CYCLES_PER_FRAME);
            }
        }
        apu_catch_up(lag);
        samples += apu_take_samples(buf, 4096);
    }
    auto t1 = std::chrono::steady_clock::now();
    if (rate && samples < (size_t)frames * 803)
        std::fprintf(stderr, "apu_bench: only %zu samples\n", samples);
    return std::chrono::duration<double>(t1 - t0).count();
}

void report(const char *label, int rate, int frames, bool merged)
{
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        double s = run(rate, frames, merged);
        if (s < best)
            best = s;
    }
    double per_frame = best / frames;
    std::printf("%-22s %8.1f us/frame  %9.0f frames/s  (%.1f%% of a 59.7 Hz frame)\n", label,
                per_frame * 1e6, 1.0 / per_frame, per_frame * 100.0 * 4194304.0 / CYCLES_PER_FRAME);
}

} // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (frames <= 0)
        frames = 2000;
    std::printf("apu_tick cost over %d emulated frames (best of 5)\n", frames);
    report("output at 48000 Hz:", 48000, frames, false);
    report("no output:", 0, frames, false);
    report("48000 Hz, merged ticks:", 48000, frames, true);
    report("no output, merged:", 0, frames, true);
    return 0;
}
