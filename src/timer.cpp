// Emulated time: every instruction ends in gb_tick, which steps the timer,
// the picture processor and the sound unit by whole instructions.
#include "gb.h"

void timer_tick(int n)
{
    const unsigned add = 4u * (unsigned)((n + 3) / 4);
    const unsigned old = gb.div_counter;
    gb.div_counter = (uint16_t)(old + add);
    if (!(gb.io[IO_TAC] & 0x04))
        return;
    // Falling edges of the input bit are the multiples of twice its weight
    // that the counter passes (the 16-bit wrap included): the same count a
    // step-by-4 loop finds, without the loop.
    static const uint8_t input_bit[4] = {9, 3, 5, 7};
    const unsigned shift = input_bit[gb.io[IO_TAC] & 3] + 1u;
    unsigned edges = ((old + add) >> shift) - (old >> shift);
    if (!edges)
        return;
    unsigned tima = gb.io[IO_TIMA];
    while (edges--) {
        if (++tima > 0xFF) {
            // reloads at once; the hardware's one-cycle delay is not modelled
            tima = gb.io[IO_TMA];
            gb.io[IO_IF] |= INT_TIMER;
        }
    }
    gb.io[IO_TIMA] = (uint8_t)tima;
}

void gb_tick(int n)
{
    gb.cycles += (uint64_t)n;
    if (n > 0)
        timer_tick(n);
    ppu_tick(n);
    apu_tick(n);
}

void cpu_reset(void)
{
    if (opt.sgb) {
        R.a = 0x01; R.f = 0x00; R.b = 0x00; R.c = 0x14;
        R.d = 0x00; R.e = 0x00; R.h = 0xC0; R.l = 0x60;
    } else {
        R.a = 0x01; R.f = 0xB0; R.b = 0x00; R.c = 0x13;
        R.d = 0x00; R.e = 0xD8; R.h = 0x01; R.l = 0x4D;
    }
    R.sp = 0xFFFE;
    R.pc = 0x0100;
    R.ime = 0;
    R.ei_delay = 0;
}

void gb_halt(void)
{
    // with nothing enabled this never ends, as on the hardware; the host
    // still gets its frames from inside gb_tick
    while (!(gb.ie & gb.io[IO_IF] & 0x1F))
        gb_tick(4);
}

void gb_stop(void)
{
    gb.div_counter = 0;
}
