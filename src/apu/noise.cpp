/* Noise channel 4: a 15-bit (or 7-bit) LFSR clocked by the NR43 divider. */
#include "apu_internal.h"

void apu_noise_trigger(void)
{
    ApuChannel *ch = &apu.ch[3];
    ch->timer = apu_noise_period();
    ch->lfsr = 0x7FFF;
    apu_envelope_trigger(3);
}

void apu_noise_advance(int cycles)
{
    ApuChannel *ch = &apu.ch[3];
    int steps = apu_timer_run(ch, cycles, apu_noise_period());
    /* A disabled channel is silent and only a trigger (which reloads the
     * register) enables it again, so its shifts would never be heard. */
    if (steps == 0 || !ch->enabled)
        return;
    bool narrow = (apu.regs[APU_NR43] & 0x08) != 0;
    unsigned lfsr = ch->lfsr;
    while (steps-- > 0) {
        unsigned bit = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = (lfsr >> 1) | (bit << 14);
        if (narrow)
            lfsr = (lfsr & ~0x40u) | (bit << 6);
    }
    ch->lfsr = (uint16_t)lfsr;
}
