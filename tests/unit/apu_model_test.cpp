// Sound unit against a plain reference: every call steps every counter
// directly, the way the hardware description reads. The unit defers and
// batches its timer work; under random register traffic and random tick
// sizes both must give the same samples, register reads and channel state.
#include <random>

#include "apu_test_support.h"

using namespace apu_test;

class ApuModel : public ApuTest {};

namespace {

// One layout serves all four channels: shadow and the sweep fields matter for channel 0, lfsr for
// channel 3, and pos is a duty step for 0 and 1 or a wave sample index for 2.
struct RefChannel {
    int enabled, dac, length, timer, pos, volume, env_timer, shadow, sweep_timer, sweep_enabled;
    unsigned lfsr;
};

// Registers live in r_ as written and are decoded at each use, so a write takes effect without a
// separate update step. The caller must give it the same writes and ticks, in the same order, as
// the unit under test; out then grows by two values per sample and is not drained.
class RefApu {
public:
    explicit RefApu(int rate)
    {
        // Cycles per sample, about 87.38 at 48000 Hz. Rate 0 gets a value that phase_ cannot
        // reach, so no sample is made.
        cps_ = rate ? 4194304.0 / rate : 1e300;
        ch_[3].lfsr = 0x7FFF;
    }

    std::vector<int16_t> out;
    uint8_t mute = 0;
    const RefChannel &channel(int c) const { return ch_[c]; }

    uint8_t read(uint16_t addr) const
    {
        static const uint8_t masks[0x20] = {
            0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00, 0xFF, 0xBF, 0x7F,
            0xFF, 0x9F, 0xFF, 0xBF, 0xFF, 0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00,
            0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        int i = addr - 0xFF10;
        if (i >= 0x20)
            return r_[i];
        // Status is built from live channel state, not from the stored byte: with power on and
        // channels 0 and 2 running it reads 0xF5.
        if (i == 0x16) {
            uint8_t v = power_ ? 0xF0 : 0x70;
            for (int c = 0; c < 4; c++)
                v |= ch_[c].enabled << c;
            return v;
        }
        // Bits that cannot be read back come out as 1: 0x20 written to index 0x0C reads as 0xBF.
        return r_[i] | masks[i];
    }

    void write(uint16_t addr, uint8_t v)
    {
        int i = addr - 0xFF10;
        // Wave RAM is handled before the power test, so it can be written with the power off, and
        // the clearing below leaves it alone.
        if (i >= 0x20) {
            r_[i] = v;
            return;
        }
        if (i == 0x16) {
            bool on = v & 0x80;
            // Only a change of the power bit acts. Switching off clears registers, enables and
            // DACs but keeps lengths, timers and positions; switching on restarts the sequencer a
            // full 8192 cycles before step 0.
            if (power_ && !on) {
                for (RefChannel &c : ch_)
                    c.enabled = c.dac = 0;
                for (int k = 0; k < 0x20; k++)
                    r_[k] = 0;
            } else if (!power_ && on) {
                step_ = 0;
                countdown_ = 8192;
            }
            power_ = on;
            return;
        }
        if (!power_)
            return;
        // The byte must be stored before the switch, because trigger reads the new high frequency
        // bits from r_.
        r_[i] = v;
        switch (i) {
        case 0x01: ch_[0].length = 64 - (v & 0x3F); break;
        case 0x06: ch_[1].length = 64 - (v & 0x3F); break;
        case 0x10: ch_[3].length = 64 - (v & 0x3F); break;
        case 0x0B: ch_[2].length = 256 - v; break;
        // A value above 7 means that one of the upper five bits, volume or direction, is set; that
        // is what powers the DAC of channels 0, 1 and 3.
        case 0x02: dac(0, v > 7); break;
        case 0x07: dac(1, v > 7); break;
        case 0x11: dac(3, v > 7); break;
        case 0x0A: dac(2, v & 0x80); break;
        case 0x04: if (v & 0x80) trigger(0); break;
        case 0x09: if (v & 0x80) trigger(1); break;
        case 0x0E: if (v & 0x80) trigger(2); break;
        case 0x13: if (v & 0x80) trigger(3); break;
        default: break;
        }
    }

    void tick(int n)
    {
        // The order within a tick is fixed: sequencer steps, then channel timers, then samples. A
        // sweep step can therefore change the period used by a reload in the same tick, and
        // samples see the state at the end of the tick.
        if (power_) {
            countdown_ -= n;
            while (countdown_ <= 0) {
                run_step();
                step_ = (step_ + 1) & 7;
                countdown_ += 8192;
            }
            for (int c = 0; c < 4; c++) {
                RefChannel &ch = ch_[c];
                ch.timer -= n;
                while (ch.timer <= 0) {
                    // The period is read at the reload, so a new frequency waits for the running
                    // period to end. Adding it, not assigning it, keeps the overshoot: a timer at
                    // -3 with period 2048 goes on from 2045. Stopped channels are stepped too.
                    ch.timer += period(c);
                    if (c < 2)
                        ch.pos = (ch.pos + 1) & 7;
                    else if (c == 2)
                        ch.pos = (ch.pos + 1) & 31;
                    else
                        shift_lfsr();
                }
            }
        }
        // The phase advances with the power off as well, so the output keeps its sample rate.
        // Several samples due in one tick share the same channel state.
        phase_ += n;
        while (phase_ >= cps_) {
            phase_ -= cps_;
            frame();
        }
    }

private:
    uint8_t r_[0x30] = {};
    bool power_ = false;
    int step_ = 0, countdown_ = 0;
    RefChannel ch_[4] = {};
    double cps_, phase_ = 0;
    float hl_ = 0, hr_ = 0;

    int freq(int c) const { return ((r_[c * 5 + 4] & 7) << 8) | r_[c * 5 + 3]; }

    // Frequency 1536 gives 512 * 4 = 2048 cycles on a square channel and 1024 on the wave channel.
    // For noise, 0x35 gives 80 << 3 = 640.
    int period(int c) const
    {
        static const int div[8] = {8, 16, 32, 48, 64, 80, 96, 112};
        if (c < 2)
            return (2048 - freq(c)) * 4;
        if (c == 2)
            return (2048 - freq(2)) * 2;
        return div[r_[0x12] & 7] << (r_[0x12] >> 4);
    }

    // Switching the DAC off stops the channel, but switching it on does not start it; that takes a
    // trigger.
    void dac(int c, bool on)
    {
        ch_[c].dac = on;
        if (!on)
            ch_[c].enabled = 0;
    }

    // With shift 2, 1400 goes up to 1750. Shift 0 doubles the frequency when increasing, which is
    // how a sweep that stores nothing can still overflow.
    int sweep_calc(int f) const
    {
        int s = r_[0] & 7;
        return (r_[0] & 8) ? f - (f >> s) : f + (f >> s);
    }

    void trigger(int c)
    {
        RefChannel &ch = ch_[c];
        // A trigger with the DAC off still reloads everything below, but the channel stays silent.
        // A length that has not run out is kept, and so is the duty position of the squares.
        ch.enabled = ch.dac;
        if (ch.length == 0)
            ch.length = c == 2 ? 256 : 64;
        ch.timer = period(c);
        if (c == 2)
            ch.pos = 0;
        if (c == 3)
            ch.lfsr = 0x7FFF;
        if (c != 2) {
            uint8_t e = r_[c * 5 + 2];
            ch.volume = e >> 4;
            // Period 0 loads 8, though run_step skips the envelope while the period is 0. The
            // count matters if a later write sets a period without a trigger.
            ch.env_timer = (e & 7) ? (e & 7) : 8;
        }
        if (c == 0) {
            int p = (r_[0] >> 4) & 7, s = r_[0] & 7;
            ch.shadow = freq(0);
            if (p) {
                ch.sweep_enabled = 1;
                ch.sweep_timer = p;
            } else {
                ch.sweep_timer = 8;
                ch.sweep_enabled = s != 0;
            }
            // The overflow test at trigger needs a nonzero shift and an increasing sweep: 2000
            // with shift 1 gives 3000 and stops the channel at once. It must follow the assignment
            // of enabled above.
            if (s && !(r_[0] & 8) && sweep_calc(ch.shadow) > 2047)
                ch.enabled = 0;
        }
    }

    void run_step()
    {
        // Even steps clock the lengths, steps 2 and 6 the sweep, and step 7 the envelopes. Lengths
        // count on stopped channels too; the test for a positive length keeps a counter at 0 from
        // going negative.
        if ((step_ & 1) == 0) {
            for (int c = 0; c < 4; c++)
                if ((r_[c * 5 + 4] & 0x40) && ch_[c].length > 0 && --ch_[c].length == 0)
                    ch_[c].enabled = 0;
        }
        if (step_ == 2 || step_ == 6) {
            RefChannel &ch = ch_[0];
            int p = (r_[0] >> 4) & 7, s = r_[0] & 7;
            if (--ch.sweep_timer <= 0) {
                if (p == 0) {
                    ch.sweep_timer = 8;
                } else {
                    ch.sweep_timer = p;
                    if (ch.sweep_enabled) {
                        int f = sweep_calc(ch.shadow);
                        // The overflow test comes before the shift test: 1500 with shift 0 gives
                        // 3000 and stops the channel, while 1000 gives 2000 and changes nothing.
                        if (f > 2047) {
                            ch.enabled = 0;
                        } else if (s) {
                            ch.shadow = f;
                            // The new frequency goes back into the registers because period reads
                            // it from there; the other bits of r_[4], length enable among them,
                            // must survive.
                            r_[3] = f & 0xFF;
                            r_[4] = (r_[4] & ~7) | (f >> 8);
                            // This second look-ahead can stop the channel after the new value is
                            // stored: 1400 with shift 2 stores 1750, then finds 1750 + 437 = 2187.
                            if (sweep_calc(f) > 2047)
                                ch.enabled = 0;
                        }
                    }
                }
            }
        }
        if (step_ == 7) {
            for (int c : {0, 1, 3}) {
                // Period and direction come from the register as it is now, so a write without a
                // trigger alters a running envelope.
                uint8_t e = r_[c * 5 + 2];
                int p = e & 7;
                if (p == 0)
                    continue;
                RefChannel &ch = ch_[c];
                if (--ch.env_timer <= 0) {
                    ch.env_timer = p;
                    if ((e & 8) && ch.volume < 15)
                        ch.volume++;
                    else if (!(e & 8) && ch.volume > 0)
                        ch.volume--;
                }
            }
        }
    }

    void shift_lfsr()
    {
        unsigned &l = ch_[3].lfsr;
        // From 0x7FFF the two low bits are equal, so b is 0 and the register becomes 0x3FFF. Short
        // mode also copies b into bit 6, after the shift.
        unsigned b = (l ^ (l >> 1)) & 1;
        l = (l >> 1) | (b << 14);
        if (r_[0x12] & 8)
            l = (l & ~0x40u) | (b << 6);
    }

    void frame()
    {
        static const uint8_t duty[4] = {0x01, 0x81, 0x87, 0x7E};
        int d[4] = {};
        for (int c = 0; c < 2; c++)
            if (ch_[c].enabled && (duty[r_[c * 5 + 1] >> 6] >> (7 - ch_[c].pos)) & 1)
                d[c] = ch_[c].volume;
        int level = (r_[0x0C] >> 5) & 3;
        if (ch_[2].enabled && level) {
            uint8_t b = r_[0x20 + ch_[2].pos / 2];
            // Even positions take the high nibble. Levels 1, 2 and 3 shift by 0, 1 and 2, so
            // sample 15 plays as 15, 7 or 3.
            d[2] = ((ch_[2].pos & 1) ? (b & 15) : (b >> 4)) >> (level - 1);
        }
        if (ch_[3].enabled && !(ch_[3].lfsr & 1))
            d[3] = ch_[3].volume;
        float left = 0, right = 0;
        for (int c = 0; c < 4; c++) {
            // A DAC that is on maps 0..15 to -1..1, so a stopped channel still adds -1; with the
            // DAC off or the channel muted it adds 0.
            float a = (!ch_[c].dac || (mute >> c) & 1) ? 0.0f : ((float)d[c] - 7.5f) / 7.5f;
            if ((r_[0x15] >> (4 + c)) & 1)
                left += a;
            if ((r_[0x15] >> c) & 1)
                right += a;
        }
        left *= (float)(((r_[0x14] >> 4) & 7) + 1) * 0.125f;
        right *= (float)((r_[0x14] & 7) + 1) * 0.125f;
        // High-pass filter: under a constant input each output is 0.996 times the one before.
        // Samples are compared for exact equality, so the float types and the order of operations
        // here matter.
        float ol = left - hl_;
        hl_ = left - ol * 0.996f;
        float orr = right - hr_;
        hr_ = right - orr * 0.996f;
        // The clamp is needed: a swing of the mix from -4 to 4 can give nearly 8 * 4915, about
        // 39320.
        out.push_back(clamp(ol * 4915.0503f));
        out.push_back(clamp(orr * 4915.0503f));
    }

    static int16_t clamp(float v)
    {
        return v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : (int16_t)v;
    }
};

// Registers a game pokes, weighted towards the ones that steer the timers.
const uint16_t kTargets[] = {NR10, NR11, NR12, NR13, NR13, NR14, NR14, NR21, NR22, NR23, NR23,
                             NR24, NR24, NR30, NR31, NR32, NR33, NR33, NR34, NR34, NR41, NR42,
                             NR43, NR43, NR44, NR44, NR50, NR51, WAVE_RAM + 3, 0xFF15, 0xFF27};

void run_random_session(unsigned seed, int rate, long cycles)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };

    apu_reset();
    apu_init(rate);
    RefApu ref(rate);
    apu_write(NR52, 0x80);
    ref.write(NR52, 0x80);
    // Start with sound on every channel so the traffic has something to act on.
    const uint8_t start[][2] = {{0x24, 0x77}, {0x25, 0xFF}, {0x12, 0xF3}, {0x17, 0x87},
                                {0x1A, 0x80}, {0x1C, 0x20}, {0x21, 0xA1}, {0x22, 0x11},
                                {0x10, 0x23}, {0x14, 0xC6}, {0x19, 0x85}, {0x1E, 0x87},
                                {0x23, 0x80}};
    // DAC registers come before the triggers in the list, since a trigger with the DAC off starts
    // nothing.
    for (const auto &w : start) {
        apu_write((uint16_t)(0xFF00 | w[0]), w[1]);
        ref.write((uint16_t)(0xFF00 | w[0]), w[1]);
    }

    std::vector<int16_t> got(2 * APU_RING_FRAMES);
    // Sample pairs checked so far. The unit's samples are taken out at each check while ref.out
    // keeps them all, so this is also the offset into ref.out.
    size_t compared = 0;
    long t = 0, next_check = 20000;
    while (t < cycles) {
        int roll = pick(1000);
        if (roll < 700) {
            int n = 4 * (1 + pick(6)); // instruction-sized
            apu_tick(n);
            ref.tick(n);
            t += n;
        } else if (roll < 720) {
            int n = 1 + pick(9000); // halts, and steps crossing several events
            apu_tick(n);
            ref.tick(n);
            t += n;
        } else if (roll < 995) {
            uint16_t a = kTargets[pick((int)(sizeof kTargets / sizeof kTargets[0]))];
            uint8_t v = (uint8_t)rng();
            if (a == NR14 || a == NR24 || a == NR34 || a == NR44)
                v = (uint8_t)((v & 0x7F) | (pick(4) == 0 ? 0x80 : 0)); // trigger now and then
            apu_write(a, v);
            ref.write(a, v);
        } else if (roll < 998) {
            // Power goes off in one of three such rolls; until it returns, both sides must ignore
            // register writes other than those to NR52 and wave RAM.
            uint8_t v = pick(3) ? 0x80 : 0x00;
            apu_write(NR52, v);
            ref.write(NR52, v);
        } else {
            uint8_t m = (uint8_t)pick(16);
            apu_set_mute_mask(m);
            ref.mute = m;
        }

        for (uint16_t a = 0xFF10; a <= 0xFF3F; a++)
            ASSERT_EQ(apu_read(a), ref.read(a)) << std::hex << a << " at cycle " << std::dec << t;

        // The time limit makes sessions at rate 0 compare channel state too, though they produce
        // no samples.
        if (ref.out.size() / 2 - compared > 4096 || t >= next_check || t >= cycles) {
            next_check = t + 20000;
            size_t n = apu_take_samples(got.data(), APU_RING_FRAMES);
            // Equal counts are required first; they also keep the index into ref.out within
            // bounds.
            ASSERT_EQ(compared + n, ref.out.size() / 2) << "at cycle " << t;
            for (size_t i = 0; i < 2 * n; i++)
                ASSERT_EQ(got[i], ref.out[2 * compared + i]) << "sample " << compared + i / 2;
            compared += n;

            // The unit defers timer work, so its fields can be compared with the reference only
            // after a sync.
            apu_sync();
            for (int c = 0; c < 4; c++) {
                const RefChannel &r = ref.channel(c);
                const ApuChannel &m = apu.ch[c];
                ASSERT_EQ(m.timer, r.timer) << "channel " << c + 1;
                ASSERT_EQ(m.pos, r.pos) << "channel " << c + 1;
                ASSERT_EQ(m.length, r.length) << "channel " << c + 1;
                ASSERT_EQ(m.volume, r.volume) << "channel " << c + 1;
                ASSERT_EQ(m.sweep_shadow, r.shadow);
                if (m.enabled) { // a stopped channel's register is reloaded before use
                    ASSERT_EQ(m.lfsr, r.lfsr) << "channel " << c + 1;
                }
            }
        }
    }
    apu_set_mute_mask(0);
    if (rate) {
        EXPECT_GT(compared, 0u);
    }
}

// The same traffic driven the way the clock drives the unit: instruction
// ticks merged into pieces that apu_catch_up places, every tick that reaches
// the unit's next event (apu_cycles_to_sound_event) taken on its own, and a
// catch-up before every register access. The reference steps every tick, so
// this checks the placed samples against the per-tick rule and its double
// phase, including the integer form of the sample instants.
void run_merged_session(unsigned seed, int rate, long cycles)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };

    apu_reset();
    apu_init(rate);
    RefApu ref(rate);
    auto both = [&](uint16_t a, uint8_t v) {
        apu_write(a, v);
        ref.write(a, v);
    };
    both(NR52, 0x80);
    const uint8_t start[][2] = {{0x24, 0x77}, {0x25, 0xFF}, {0x11, 0x80}, {0x12, 0xF0},
                                {0x16, 0x40}, {0x17, 0xA0}, {0x1A, 0x80}, {0x1C, 0x20},
                                {0x21, 0xA0}, {0x22, 0x35}, {0x10, 0x00}, {0x14, 0x86},
                                {0x19, 0x87}, {0x1E, 0x86}, {0x23, 0x80}};
    for (const auto &w : start)
        both((uint16_t)(0xFF00 | w[0]), w[1]);

    long lag = 0; // cycles ticked but not yet given to the unit
    int budget = 0;
    // budget counts from the last catch-up, so it must be asked for when lag is 0, and again after
    // a write, which can move the next event.
    auto ask = [&] { budget = apu_cycles_to_sound_event(1 + pick(3000)); };
    auto catch_up = [&] {
        apu_catch_up((int)lag);
        lag = 0;
        ask();
    };
    auto tick = [&](int n) {
        ref.tick(n);
        lag += n;
        if (lag >= budget) {
            // With lag 40 and budget 50, a tick of 12 brings lag to 52: the earlier 40 cycles go
            // in merged, then the 12 as a tick of their own.
            apu_catch_up((int)(lag - n));
            apu_tick(n);
            lag = 0;
            ask();
        }
    };
    ask();

    std::vector<int16_t> got(2 * APU_RING_FRAMES);
    size_t compared = 0;
    long t = 0;
    while (t < cycles) {
        int roll = pick(1000);
        if (roll < 900) {
            static const int sizes[] = {4, 8, 8, 12, 12, 16, 20, 24};
            int n = sizes[pick(8)];
            tick(n);
            t += n;
        } else if (roll < 915) {
            // Up to 3000 ticks of 4 make 12000 cycles, more than a sequencer period of 8192.
            for (int k = 1 + pick(3000); k > 0; k--, t += 4) // a HALT
                tick(4);
        } else if (roll < 990) {
            // The reference is already at cycle t, so the unit must get the pending cycles before
            // the write, or the two would apply it at different times.
            catch_up();
            uint16_t a = kTargets[pick((int)(sizeof kTargets / sizeof kTargets[0]))];
            uint8_t v = (uint8_t)rng();
            if (a == NR14 || a == NR24 || a == NR34 || a == NR44)
                v = (uint8_t)((v & 0x7F) | (pick(3) == 0 ? 0x80 : 0));
            if (a == NR43 && pick(2))
                v |= 0x40; // keep the noise slow now and then, so runs get long
            both(a, v);
            ask();
        } else if (roll < 995) {
            catch_up();
            uint8_t m = (uint8_t)pick(16);
            apu_set_mute_mask(m);
            ref.mute = m;
            ask();
        } else {
            catch_up(); // an I/O read, or the host's frame
            for (uint16_t a = 0xFF10; a <= 0xFF3F; a++)
                ASSERT_EQ(apu_read(a), ref.read(a)) << std::hex << a << " at cycle " << std::dec << t;
        }
        if (ref.out.size() / 2 - compared > 8192 || t >= cycles) {
            // Samples still due in the pending cycles must be made first, or the counts would
            // differ.
            catch_up();
            size_t n = apu_take_samples(got.data(), APU_RING_FRAMES);
            ASSERT_EQ(compared + n, ref.out.size() / 2) << "at cycle " << t;
            for (size_t i = 0; i < 2 * n; i++)
                ASSERT_EQ(got[i], ref.out[2 * compared + i]) << "sample " << compared + i / 2;
            compared += n;
        }
    }
    apu_set_mute_mask(0);
    EXPECT_GT(compared, 0u);
}

} // namespace

TEST_F(ApuModel, MergedTicksPlaceSamplesAsEveryTickWould)
{
    // At 96000 Hz the phase is finer than the integer placement's unit, and
    // at 40000 Hz a tick's addition can round: every sample ends its own tick.
    const struct {
        unsigned seed;
        int rate;
    } sessions[] = {{11, 48000}, {12, 48000}, {13, 48000}, {14, 44100}, {15, 32000},
                    {16, 22050}, {17, 11025}, {18, 96000}, {19, 40000}};
    for (const auto &s : sessions) {
        SCOPED_TRACE(testing::Message() << "seed " << s.seed << " rate " << s.rate);
        run_merged_session(s.seed, s.rate, 120L * CYCLES_PER_FRAME);
        // A failed ASSERT leaves just the helper, so the loop has to stop itself; the trace names
        // the seed and rate that replay the failure.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(ApuModel, MatchesReferenceUnderRandomTraffic)
{
    // The seeds fix the traffic, so a failing session can be repeated. The two at rate 0 check
    // registers and channel state without sample output.
    const struct {
        unsigned seed;
        int rate;
    } sessions[] = {{1, 48000}, {2, 48000}, {3, 44100}, {4, 22050},
                    {5, 48000}, {6, 32000}, {7, 0},     {8, 0}};
    for (const auto &s : sessions) {
        SCOPED_TRACE(testing::Message() << "seed " << s.seed << " rate " << s.rate);
        run_random_session(s.seed, s.rate, 40L * CYCLES_PER_FRAME);
        if (HasFatalFailure())
            return;
    }
}
