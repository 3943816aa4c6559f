/* The sound unit's host-side interface. Register access and ticking are
 * declared in gb.h because the recompiled code reaches them too. */
#ifndef APU_H
#define APU_H

#include "gb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 (or less) produces no samples; call before the machine reset. */
void apu_init(int sample_rate);
int apu_sample_rate(void);
/* Bits 0-3 silence channels 1-4 in the mix; the channels keep running. */
void apu_set_mute_mask(uint8_t mask);
/* Interleaved left/right int16 frames, oldest first; returns frames copied. */
size_t apu_take_samples(int16_t *out, size_t max_frames);
// Cycles until the next frame-sequencer step or output sample: ticks that
// end before it may be merged into one without changing anything.
int apu_cycles_to_event(void);
// The two parts of it: the next sequencer step, and the next output sample
// (which needs only the sound unit to catch up).
int apu_cycles_to_step(void);
int apu_cycles_to_sample(void);

#ifdef __cplusplus
}
#endif

#endif
