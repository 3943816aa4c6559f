/* Shared by the sound unit's sub-units (and its tests); not for other modules.
 *
 * Timing model: the channel timers are advanced lazily. apu_tick only adds
 * the cycles to `pending`; apu_sync applies them in whole waveform periods
 * before a register write (a new period or a restarted timer), before a
 * frame-sequencer step (the sweep rewrites the frequency) and before samples
 * are taken from the channels. Between those events the periods cannot
 * change, so the result equals stepping every counter on every call. */
#ifndef APU_INTERNAL_H
#define APU_INTERNAL_H

#include "apu.h"

/* Register file indices (address - 0xFF10). */
enum {
    APU_NR10 = 0x00, APU_NR11 = 0x01, APU_NR12 = 0x02, APU_NR13 = 0x03, APU_NR14 = 0x04,
    APU_NR21 = 0x06, APU_NR22 = 0x07, APU_NR23 = 0x08, APU_NR24 = 0x09,
    APU_NR30 = 0x0A, APU_NR31 = 0x0B, APU_NR32 = 0x0C, APU_NR33 = 0x0D, APU_NR34 = 0x0E,
    APU_NR41 = 0x10, APU_NR42 = 0x11, APU_NR43 = 0x12, APU_NR44 = 0x13,
    APU_NR50 = 0x14, APU_NR51 = 0x15, APU_NR52 = 0x16,
    APU_WAVE = 0x20, APU_REG_COUNT = 0x30
};

#define APU_RING_FRAMES 16384
#define APU_SEQ_PERIOD 8192 /* 512 Hz */

typedef struct ApuChannel {
    uint8_t enabled;
    uint8_t dac;
    int length;
    int timer;
    int pos;
    int volume;
    int env_timer;
    int sweep_shadow;
    int sweep_timer;
    uint8_t sweep_enabled;
    uint16_t lfsr;
} ApuChannel;

/* A channel whose output can change before the next register write or
 * sequencer step, and the next instant (of Apu.clock) at which it does. */
typedef struct ApuHeard {
    int64_t next;
    int period;
    int duty; /* squares: the duty pattern (NRx1 bits 6-7); -1 wave; -2 noise */
    int pos;  /* squares and wave: the step the change at `next` leaves */
} ApuHeard;

typedef struct Apu {
    uint8_t regs[APU_REG_COUNT];
    bool power;
    int seq_step;
    int seq_countdown;
    ApuChannel ch[4];
    uint8_t mute_mask;
    int sample_rate;
    double cycles_per_sample;
    double sample_phase;
    int sample_due; /* cycles to the next sample: ceil(cycles_per_sample - phase) */
    int64_t step_fx; /* cycles_per_sample in units of 2^-46 cycle, when exact */
    bool step_fx_ok;
    float hp_left, hp_right;
    uint64_t mix_key; /* the mixer's inputs for mix_left/right; 0 = none */
    float mix_left, mix_right;
    /* mix_left/right still hold the channels' output: nothing was written,
     * stepped or synced since, and no channel steps in the next `quiet`
     * pending cycles */
    bool mix_valid;
    int quiet;
    int pending; /* powered T-cycles not yet applied to the channel timers */
    int64_t clock; /* T-cycles run since the program started */
    /* The channels apu_cycles_to_exact_sample looks at, each at the next
     * change it has not ruled out yet, kept until a register write, a
     * sequencer step or a new mute mask changes them. */
    bool scan_valid;
    int scan_heard;
    /* its last answer: no sample before scan_until needs a tick of its own,
     * and with scan_found the one at scan_until does */
    int64_t scan_until;
    bool scan_found;
    ApuHeard heard[4];
    /* wave steps from each position to the next change of level played */
    uint8_t wave_map[32];
    bool wave_map_valid;
    int16_t ring[APU_RING_FRAMES][2];
    unsigned ring_read, ring_write;
} Apu;

extern Apu apu;

/* Back to the program-start state (everything zero, power off). */
void apu_reset(void);
/* Applies the pending cycles to the channel timers. */
void apu_sync(void);

/* Recomputes sample_due after a change of rate. */
void apu_sample_retime(void);

/* Frame sequencer: runs every step that has fallen due. */
void apu_sequencer_run(void);

/* Square channels 1 and 2 (index 0 or 1). */
static inline int apu_square_period(int c);
void apu_square_trigger(int c);
void apu_square_advance(int c, int cycles);
static inline int apu_square_level(int c);

/* Channel 1's frequency sweep. */
void apu_sweep_trigger(void);
void apu_sweep_clock(void);

/* Volume envelope of channels 1, 2 and 4. */
void apu_envelope_trigger(int c);
void apu_envelope_clock(int c);

/* Wave channel 3. */
static inline int apu_wave_period(void);
void apu_wave_trigger(void);
void apu_wave_advance(int cycles);
static inline int apu_wave_level(void);

/* Noise channel 4. */
static inline int apu_noise_period(void);
void apu_noise_trigger(void);
void apu_noise_advance(int cycles);
static inline int apu_noise_level(void);

/* Mixer: produces `count` frames from the current channel state, or again
 * from the state of the last apu_mix_frames. */
void apu_mix_frames(int count);
void apu_mix_repeat(int count);

/* Register NRcx of channel index c (0-3), x = 0-4: the four channels'
 * register groups are five bytes apart (NR20 and NR40 do not exist). */
static inline uint8_t &apu_reg(int c, int x)
{
    return apu.regs[c * 5 + x];
}

/* Frequency of channel 1, 2 or 3 from NRx3 and NRx4 bits 0-2. */
static inline int apu_channel_freq(int c)
{
    return ((apu_reg(c, 4) & 7) << 8) | apu_reg(c, 3);
}

/* Whole-period catch-up shared by the channel timers: subtracts `cycles`
 * and returns how many periods elapsed (each reload re-reads the period,
 * which cannot change during one catch-up). */
static inline int apu_timer_run(ApuChannel *ch, int cycles, int period)
{
    ch->timer -= cycles;
    if (ch->timer > 0)
        return 0;
    if (ch->timer + period > 0) { /* the common case, without a division */
        ch->timer += period;
        return 1;
    }
    int steps = -ch->timer / period + 1;
    ch->timer += steps * period;
    return steps;
}

/* The channels' periods and output levels, shared by the channels, the
 * mixer and the sample placement. */

/* Duty patterns, read from bit 7 down as the duty step goes 0-7: 12.5, 25,
 * 50, 75 %. */
constexpr uint8_t apu_duty_patterns[4] = {0x01, 0x81, 0x87, 0x7E};
constexpr uint8_t apu_noise_divisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};

static inline int apu_square_period(int c)
{
    return (2048 - apu_channel_freq(c)) * 4;
}

static inline int apu_square_level(int c)
{
    const ApuChannel *ch = &apu.ch[c];
    if (!ch->enabled)
        return 0;
    uint8_t pattern = apu_duty_patterns[apu_reg(c, 1) >> 6];
    return (pattern >> (7 - ch->pos)) & 1 ? ch->volume : 0;
}

static inline int apu_wave_period(void)
{
    return (2048 - apu_channel_freq(2)) * 2;
}

/* The level wave position `pos` plays at output level `shift` (1-3). */
static inline int apu_wave_sample(int pos, int shift)
{
    uint8_t pair = apu.regs[APU_WAVE + (pos & 31) / 2];
    int sample = (pos & 1) ? (pair & 0x0F) : (pair >> 4);
    return sample >> (shift - 1);
}

static inline int apu_wave_level(void)
{
    const ApuChannel *ch = &apu.ch[2];
    int shift = (apu.regs[APU_NR32] >> 5) & 3; /* 0 mute, 1 full, 2 half, 3 quarter */
    if (!ch->enabled || shift == 0)
        return 0;
    return apu_wave_sample(ch->pos, shift);
}

static inline int apu_noise_period(void)
{
    uint8_t r = apu.regs[APU_NR43];
    return apu_noise_divisors[r & 7] << (r >> 4);
}

static inline int apu_noise_level(void)
{
    const ApuChannel *ch = &apu.ch[3];
    return ch->enabled && !(ch->lfsr & 1) ? ch->volume : 0;
}

#endif
