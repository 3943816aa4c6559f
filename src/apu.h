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

/* Save states (state/snapshot.h): the unit, and the samples the host has
 * not taken yet. */
size_t apu_state_save(uint8_t *out);
bool apu_state_load(const uint8_t *in, size_t n, bool apply);
size_t apu_queue_save(uint8_t *out);
bool apu_queue_load(const uint8_t *in, size_t n, bool apply);

/* With the clock (timer.cpp), which lets the unit fall behind the machine
 * and wakes it only for its own events or when something asks. */

/* The longest tick the clock merges: an instruction, an interrupt dispatch,
 * a step of HALT. */
#define APU_TICK_MAX 28
/* n cycles made of ticks of at most APU_TICK_MAX cycles and holding no
 * frame-sequencer step: each output sample due among them is taken from the
 * channel state at its due instant. That is the state at the end of the
 * tick that reaches it (the rule of apu_tick) unless a tick was merged
 * across a sample that apu_cycles_to_exact_sample named. */
void apu_catch_up(int n);
/* Cycles until the next output sample whose tick must not be merged (a heard
 * channel changes level within APU_TICK_MAX cycles after it), or a number
 * not below `horizon` if none comes before it. An earlier answer is never
 * wrong, only slower; the answer holds until gb_sound_changed is called. */
int apu_cycles_to_exact_sample(int horizon);
/* Cycles until the next frame-sequencer step (a tick must end there). */
int apu_cycles_to_step(void);
/* The nearer of the two. */
int apu_cycles_to_sound_event(int horizon);
/* Brings the unit up to the present; the unit's own entry points call it,
 * so other modules need not. */
void gb_sync_sound(void);
/* The unit's next event may have moved: the clock asks again. */
void gb_sound_changed(void);

#ifdef __cplusplus
}
#endif

#endif
