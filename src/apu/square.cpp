/* Square channels 1 and 2: duty waveform stepped every (2048 - f) * 4 cycles. */
#include "apu_internal.h"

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
