/* When output samples fall due, and from which channel state they are taken.
 *
 * The rule: each sample is taken at the end of the tick that reaches its due
 * instant. The clock merges ticks, so most samples are produced later, in one
 * run (apu_catch_up), from the state at their due instant instead; that is
 * the same state whenever no heard channel changes its level between the due
 * instant and the end of its tick. apu_cycles_to_exact_sample finds the
 * samples for which that cannot be promised, and the clock ends a tick at
 * each of them.
 *
 * The phase is a double, added to and reduced as apu_tick does it. With the
 * cycles per sample C in [2^e, 2^(e+1)) and C + APU_TICK_MAX <= 2^(e+1) (48
 * and 44.1 kHz, and 32, 22.05 and 11.025 kHz), every tick's addition and
 * every reduction is exact: the phase stays a multiple of C's last bit below
 * 2^(e+1). The phase is then T - k * C exactly, sample k falls due at the
 * first whole cycle T with T >= k * C, however the ticks are split, and
 * apu_catch_up finds the same instants in integers (units of 2^-46 cycle).
 * Other rates end a tick at every sample, as the per-tick form would. */
#include "apu_internal.h"

namespace {

/* The phase in integers: both it and the cycles per sample are whole
 * multiples of 2^-46 cycle. */
constexpr double PHASE_UNIT = 0x1p46;
/* Longest piece apu_catch_up places in integers (n * 2^46 < 2^63). */
constexpr int CATCH_UP_MAX = 1 << 16;
/* An answer for "no event in sight". */
constexpr int FAR_AWAY = 1 << 30;

/* Cycles from a phase to the next sample: ceil(cycles per sample - phase),
 * rounded by hand because ceil is a library call. */
inline int cycles_to_due(double phase)
{
    const double left = apu.cycles_per_sample - phase;
    if (left <= 0.0)
        return 0;
    int to_due = (int)left;
    return (double)to_due < left ? to_due + 1 : to_due;
}

int cycles_to_mix_change(void);

/* `count` frames from the channel state as it is now. */
void take_frames(int count)
{
    if (apu.mix_valid && apu.pending < apu.quiet) {
        apu_mix_repeat(count);
        return;
    }
    apu_sync();
    apu_mix_frames(count);
    apu.quiet = cycles_to_mix_change();
    apu.mix_valid = true;
}

/* n cycles of the channels' and the sequencer's counting, deferred. */
inline void advance(int n)
{
    if (apu.power) {
        apu.seq_countdown -= n;
        apu.pending += n;
    }
}

/* Duty steps from step p until the duty bit next changes, by pattern. */
struct DutyChanges {
    uint8_t steps[4][8];
    constexpr DutyChanges() : steps{}
    {
        for (int d = 0; d < 4; d++)
            for (int p = 0; p < 8; p++) {
                auto bit = [&](int q) { return (apu_duty_patterns[d] >> (7 - (q & 7))) & 1; };
                int m = 1;
                while (bit(p + m) == bit(p + m - 1))
                    m++; /* every pattern has a change within 8 steps */
                steps[d][p] = (uint8_t)m;
            }
    }
};
constexpr DutyChanges duty_changes;

/* Squares: from the step at `first` (from duty step h.pos), on to the first
 * step that changes the duty bit. */
inline void square_next_change(ApuHeard &h, int64_t first)
{
    const int m = duty_changes.steps[h.duty][h.pos];
    h.next = first + (int64_t)(m - 1) * h.period;
    h.pos = (h.pos + m) & 7;
}

/* Wave steps from position `pos` until the level played changes; 0 when
 * all 32 positions play the same level. Kept per position until wave RAM or
 * the output level is written. */
inline int wave_steps_to_change(int pos)
{
    if (!apu.wave_map_valid) {
        const int shift = (apu.regs[APU_NR32] >> 5) & 3;
        for (int p = 0; p < 32; p++) {
            const int now = apu_wave_sample(p, shift);
            int m = 1;
            while (m < 32 && apu_wave_sample(p + m, shift) == now)
                m++;
            apu.wave_map[p] = (uint8_t)(m < 32 ? m : 0);
        }
        apu.wave_map_valid = true;
    }
    return apu.wave_map[pos & 31];
}

const int HEARD_WAVE = -1, HEARD_NOISE = -2;

/* On to the channel's next change. */
inline void heard_next(ApuHeard &h)
{
    if (h.duty >= 0) {
        square_next_change(h, h.next + h.period);
    } else if (h.duty == HEARD_WAVE) {
        const int m = wave_steps_to_change(h.pos); /* not 0: the wave is not flat */
        h.next += (int64_t)m * h.period;
        h.pos = (h.pos + m) & 31;
    } else {
        h.next += h.period;
    }
}

/* The channels whose output the mix can hear change, with their next
 * change (counted from `base`): on, DAC on, not muted, panned to a side, and
 * able to move. Only a register write or a sequencer step changes which
 * they are and how they move. */
int find_heard(ApuHeard *out, int64_t base)
{
    if (!apu.power)
        return 0;
    const uint8_t pan = apu.regs[APU_NR51];
    int count = 0;
    for (int c = 0; c < 4; c++) {
        const ApuChannel *ch = &apu.ch[c];
        if (!ch->enabled || !ch->dac || (apu.mute_mask >> c) & 1 || !((pan >> c) & 0x11))
            continue;
        const bool still = c == 2 ? ((apu.regs[APU_NR32] >> 5) & 3) == 0 : ch->volume == 0;
        if (still)
            continue;
        ApuHeard h{};
        h.period = c < 2 ? apu_square_period(c) : c == 2 ? apu_wave_period() : apu_noise_period();
        /* where the timer really is: the pending cycles are not applied yet */
        int rem = ch->timer - apu.pending, steps = 0;
        if (rem <= 0) {
            steps = -rem / h.period + 1;
            rem += steps * h.period;
        }
        h.next = base + rem;
        h.duty = HEARD_NOISE;
        if (c < 2) {
            h.duty = apu_reg(c, 1) >> 6;
            h.pos = (ch->pos + steps) & 7;
            square_next_change(h, h.next);
        } else if (c == 2) {
            const int pos = (ch->pos + steps) & 31, m = wave_steps_to_change(pos);
            if (m == 0)
                continue; /* a flat wave plays one level */
            h.duty = HEARD_WAVE;
            h.next += (int64_t)(m - 1) * h.period;
            h.pos = (pos + m) & 31;
        }
        out[count++] = h;
    }
    return count;
}

/* Cycles until the mix can next hear a change, from synced timers (as
 * find_heard counts them): a channel step that leaves every heard level as
 * it was changes nothing. */
int cycles_to_mix_change(void)
{
    int quiet = 1 << 30;
    if (!apu.power)
        return quiet;
    const uint8_t pan = apu.regs[APU_NR51];
    for (int c = 0; c < 4; c++) {
        const ApuChannel *ch = &apu.ch[c];
        if (!ch->enabled || !ch->dac || (apu.mute_mask >> c) & 1 || !((pan >> c) & 0x11) ||
            ch->timer >= quiet)
            continue;
        int next = ch->timer;
        if (c < 2) {
            if (ch->volume == 0)
                continue;
            const int m = duty_changes.steps[apu_reg(c, 1) >> 6][ch->pos & 7];
            if (m > 1)
                next += (m - 1) * apu_square_period(c);
        } else if (c == 2) {
            if (((apu.regs[APU_NR32] >> 5) & 3) == 0)
                continue;
            const int m = wave_steps_to_change(ch->pos);
            if (m == 0)
                continue;
            next += (m - 1) * apu_wave_period();
        } else if (ch->volume == 0) {
            continue;
        }
        if (next < quiet)
            quiet = next;
    }
    return quiet;
}

/* Changes looked at in one call at most; a tick ended where no sample
 * needed it costs a little time only. A look goes this many cycles past the
 * horizon, so that the next questions find their answer in it. */
const int LOOKAHEAD_CHANGES = 64;
const int LOOK_PAST = 4096;

} // namespace

void apu_sample_retime(void)
{
    apu.sample_due = cycles_to_due(apu.sample_phase);
    const double fx = apu.cycles_per_sample * PHASE_UNIT;
    apu.step_fx = (int64_t)fx;
    /* On the 2^-46 grid, with room for a tick's addition in C's binade
     * (see the top of the file). */
    const double cps = apu.cycles_per_sample;
    double top = 128.0;
    while (top <= cps && top < 1024.0)
        top *= 2.0;
    apu.step_fx_ok = apu.sample_rate > 0 && cps >= 64.0 && cps < 1024.0 &&
                     (double)apu.step_fx == fx && cps + APU_TICK_MAX <= top;
    apu.scan_valid = false;
}

void apu_tick(int n)
{
    apu.clock += n;
    if (apu.power) {
        apu.seq_countdown -= n;
        if (apu.seq_countdown <= 0) {
            /* Earlier cycles ran at the old frequency; this call's cycles
             * already see what the step (sweep) wrote. */
            apu_sync();
            apu_sequencer_run();
            apu.mix_valid = false;
            apu.scan_valid = false;
            gb_sound_changed();
        }
        apu.pending += n;
    }
    if (apu.sample_rate == 0)
        return;
    apu.sample_phase += n;
    if (apu.sample_phase < apu.cycles_per_sample) {
        apu.sample_due = cycles_to_due(apu.sample_phase);
        return;
    }
    int count = 0;
    while (apu.sample_phase >= apu.cycles_per_sample) {
        apu.sample_phase -= apu.cycles_per_sample;
        count++;
    }
    apu.sample_due = cycles_to_due(apu.sample_phase);
    take_frames(count);
}

void apu_catch_up(int n)
{
    while (n > CATCH_UP_MAX) { /* keeps n * PHASE_UNIT in range */
        apu_catch_up(CATCH_UP_MAX);
        n -= CATCH_UP_MAX;
    }
    if (n <= 0)
        return;
    if (!apu.step_fx_ok || n < apu.sample_due || (apu.power && apu.seq_countdown <= n)) {
        apu_tick(n); /* no sample to place, or a sequencer step: one tick */
        return;
    }
    /* Sample j (from 1) is due ceil((j * step - phase) / unit) cycles on. */
    const int64_t unit = (int64_t)PHASE_UNIT, step = apu.step_fx;
    const int64_t phase = (int64_t)(apu.sample_phase * PHASE_UNIT);
    const int64_t total = ((int64_t)n * unit + phase) / step;
    int64_t done = 0; /* samples produced */
    int at = 0;       /* cycles the channels have been advanced by */
    while (done < total) {
        int64_t covered = done;
        if (apu.mix_valid && apu.quiet > apu.pending) {
            /* the mix holds for the samples due before the next heard change */
            int64_t last = (int64_t)at + (apu.quiet - apu.pending) - 1;
            covered = last >= n ? total : (last * unit + phase) / step;
            if (covered > total)
                covered = total;
        }
        if (covered > done) {
            apu_mix_repeat((int)(covered - done));
            done = covered;
            continue;
        }
        const int due = (int)((++done * step - phase + unit - 1) / unit);
        advance(due - at);
        at = due;
        take_frames(1);
    }
    advance(n - at);
    apu.clock += n;
    apu.sample_phase = (double)(phase + (int64_t)n * unit - total * step) / PHASE_UNIT;
    apu.sample_due = cycles_to_due(apu.sample_phase);
}

namespace {

/* The look itself, from the changes not ruled out yet; leaves its answer in
 * scan_until and scan_found. Kept out of line: most questions are answered
 * from the last look. */
__attribute__((noinline)) int scan_changes(int horizon)
{
    const int count = apu.scan_heard;
    const int64_t now = apu.clock;
    apu.scan_found = false;
    if (count == 0) {
        apu.scan_until = INT64_MAX; /* nothing heard can change before the next write */
        return FAR_AWAY;
    }
    const int64_t unit = (int64_t)PHASE_UNIT, step = apu.step_fx;
    const int64_t phase = (int64_t)(apu.sample_phase * PHASE_UNIT);
    const int window = APU_TICK_MAX - 1;
    for (int looked = 0;; looked++) {
        ApuHeard *h = &apu.heard[0];
        for (int i = 1; i < count; i++)
            if (apu.heard[i].next < h->next)
                h = &apu.heard[i];
        const int64_t t = h->next - now; /* the earliest change */
        if (t - window >= horizon + LOOK_PAST || t > CATCH_UP_MAX || looked == LOOKAHEAD_CHANGES) {
            /* no sample before the change's window needs a tick */
            const int64_t safe = t - window < 1 ? 1 : t - window;
            apu.scan_until = now + safe;
            return (int)safe;
        }
        if (t >= 2) {
            /* the last sample due before the change */
            const int64_t j = ((t - 1) * unit + phase) / step;
            if (j >= 1) {
                const int64_t due = (j * step - phase + unit - 1) / unit;
                if (due >= t - window) {
                    apu.scan_until = now + due;
                    apu.scan_found = true;
                    return (int)due;
                }
            }
        }
        heard_next(*h);
    }
}

} // namespace

int apu_cycles_to_exact_sample(int horizon)
{
    if (apu.sample_rate == 0)
        return FAR_AWAY;
    if (!apu.step_fx_ok)
        return apu.sample_due; /* every sample at the end of its own tick */
    if (!apu.scan_valid) {
        apu.scan_valid = true;
        apu.scan_heard = find_heard(apu.heard, apu.clock);
    } else {
        const int64_t until = apu.scan_until - apu.clock;
        if (apu.scan_found ? until > 0 : until >= horizon)
            return until < FAR_AWAY ? (int)until : FAR_AWAY;
    }
    return scan_changes(horizon);
}

int apu_cycles_to_sound_event(int horizon)
{
    const int step = apu_cycles_to_step();
    const int exact = apu_cycles_to_exact_sample(step < horizon ? step : horizon);
    return step < exact ? step : exact;
}

int apu_cycles_to_step(void)
{
    // The frame-sequencer step falls at a call boundary, so calls must not
    // be merged across it.
    if (!apu.power)
        return 1 << 20;
    return apu.seq_countdown > 0 ? apu.seq_countdown : 0;
}
