/* The 512 Hz frame sequencer: length at even steps, sweep at 2 and 6,
 * envelopes at 7. */
#include "apu_internal.h"

// Works off an expired seq_countdown one step at a time, each step clocking whichever units its
// number selects.
static void length_clock(void)
{
    for (int c = 0; c < 4; c++) {
        ApuChannel *ch = &apu.ch[c];
        if ((apu_reg(c, 4) & 0x40) && ch->length > 0 && --ch->length == 0)
            ch->enabled = 0;
    }
}

static void run_step(int step)
{
    if ((step & 1) == 0)
        length_clock();
    if (step == 2 || step == 6)
        apu_sweep_clock();
    if (step == 7) {
        apu_envelope_clock(0);
        apu_envelope_clock(1);
        apu_envelope_clock(3);
    }
}

void apu_sequencer_run(void)
{
    // Adding the period rather than resetting keeps the overshoot: a countdown of -APU_SEQ_PERIOD
    // runs two steps.
    while (apu.seq_countdown <= 0) {
        run_step(apu.seq_step);
        apu.seq_step = (apu.seq_step + 1) & 7;
        apu.seq_countdown += APU_SEQ_PERIOD;
    }
}
