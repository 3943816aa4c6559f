/* Volume envelope of channels 1, 2 and 4 (NRx2: volume, direction, period). */
#include "apu_internal.h"

void apu_envelope_trigger(int c)
{
    uint8_t r = apu_reg(c, 2);
    ApuChannel *ch = &apu.ch[c];
    ch->volume = r >> 4;
    ch->env_timer = (r & 7) ? (r & 7) : 8;
}

/* The period is re-read at every clock, so 0 freezes the volume at once. */
void apu_envelope_clock(int c)
{
    uint8_t r = apu_reg(c, 2);
    int period = r & 7;
    ApuChannel *ch = &apu.ch[c];
    if (period == 0 || --ch->env_timer > 0)
        return;
    ch->env_timer = period;
    if (r & 0x08) {
        if (ch->volume < 15)
            ch->volume++;
    } else if (ch->volume > 0) {
        ch->volume--;
    }
}
