/* Wave channel 3: 32 four-bit samples from wave RAM, one step every
 * (2048 - f) * 2 cycles. */
#include "apu_internal.h"

int apu_wave_period(void)
{
    return (2048 - apu_channel_freq(2)) * 2;
}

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

int apu_wave_level(void)
{
    const ApuChannel *ch = &apu.ch[2];
    int shift = (apu.regs[APU_NR32] >> 5) & 3; /* 0 mute, 1 full, 2 half, 3 quarter */
    if (!ch->enabled || shift == 0)
        return 0;
    uint8_t pair = apu.regs[APU_WAVE + ch->pos / 2];
    int sample = (ch->pos & 1) ? (pair & 0x0F) : (pair >> 4);
    return sample >> (shift - 1);
}
