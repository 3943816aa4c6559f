/* Wave channel 3: 32 four-bit samples from wave RAM, one step every
 * (2048 - f) * 2 cycles. */
#include "apu_internal.h"

void apu_wave_trigger(void)
{
    apu.ch[2].pos = 0;
    apu.ch[2].timer = apu_wave_period();
}

void apu_wave_advance(int cycles)
{
    ApuChannel *ch = &apu.ch[2];
    int steps = apu_timer_run(ch, cycles, apu_wave_period());
    ch->pos = (ch->pos + steps) & 31;
}
