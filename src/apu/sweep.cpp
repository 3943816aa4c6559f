/* Channel 1's frequency sweep (NR10: period, direction, shift). */
#include "apu_internal.h"

// Slides channel 1's frequency from sweep_shadow, copied at trigger, so later frequency writes
// don't disturb it; accepted targets go back to NR13 and NR14, and one above 2047 disables the
// channel.
static int sweep_target(int shadow)
{
    uint8_t r = apu.regs[APU_NR10];
    int delta = shadow >> (r & 7);
    return (r & 0x08) ? shadow - delta : shadow + delta;
}

void apu_sweep_trigger(void)
{
    ApuChannel *ch = &apu.ch[0];
    uint8_t r = apu.regs[APU_NR10];
    int period = (r >> 4) & 7, shift = r & 7;
    ch->sweep_shadow = apu_channel_freq(0);
    if (period) {
        ch->sweep_enabled = 1;
        ch->sweep_timer = period;
    } else {
        ch->sweep_timer = 8;
        ch->sweep_enabled = shift != 0;
    }
    /* The overflow check runs at trigger even with period 0. */
    if (shift && !(r & 0x08) && sweep_target(ch->sweep_shadow) > 2047)
        ch->enabled = 0;
}

void apu_sweep_clock(void)
{
    ApuChannel *ch = &apu.ch[0];
    uint8_t r = apu.regs[APU_NR10];
    int period = (r >> 4) & 7, shift = r & 7;
    if (--ch->sweep_timer > 0)
        return;
    if (period == 0) {
        ch->sweep_timer = 8;
        return;
    }
    ch->sweep_timer = period;
    if (!ch->sweep_enabled)
        return;
    // With shift 0 an upward sweep doubles the shadow, so 1024 already overflows and disables the
    // channel, though nothing is written back.
    int next = sweep_target(ch->sweep_shadow);
    if (next > 2047) {
        ch->enabled = 0;
        return;
    }
    if (shift == 0)
        return;
    ch->sweep_shadow = next;
    apu.regs[APU_NR13] = next & 0xFF;
    // Only the low three bits are frequency, so the others are kept: 0x5A0 puts 0xA0 in NR13 and 5
    // here.
    apu.regs[APU_NR14] = (apu.regs[APU_NR14] & ~7) | (next >> 8);
    /* The hardware checks the following step at once as well. */
    if (sweep_target(next) > 2047)
        ch->enabled = 0;
}
