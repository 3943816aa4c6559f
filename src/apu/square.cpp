/* Square channels 1 and 2: duty waveform stepped every (2048 - f) * 4 cycles. */
#include "apu_internal.h"

/* Read from bit 7 down as the duty step goes 0-7: 12.5, 25, 50, 75 %. */
static const uint8_t duty_patterns[4] = {0x01, 0x81, 0x87, 0x7E};

int apu_square_period(int c)
{
    return (2048 - apu_channel_freq(c)) * 4;
}

void apu_square_trigger(int c)
{
    apu.ch[c].timer = apu_square_period(c); /* the duty step carries on */
    apu_envelope_trigger(c);
}

void apu_square_advance(int c, int cycles)
{
    ApuChannel *ch = &apu.ch[c];
    int steps = apu_timer_run(ch, cycles, apu_square_period(c));
    ch->pos = (ch->pos + steps) & 7;
}

int apu_square_level(int c)
{
    const ApuChannel *ch = &apu.ch[c];
    if (!ch->enabled)
        return 0;
    uint8_t pattern = duty_patterns[apu_reg(c, 1) >> 6];
    return (pattern >> (7 - ch->pos)) & 1 ? ch->volume : 0;
}
