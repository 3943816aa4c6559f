// Sound unit channels: frequency timers, duty, length, envelope, sweep, wave
// playback and the noise register.
#include <string>

#include "apu_test_support.h"

using namespace apu_test;

class ApuSquare : public ApuTest {};
class ApuLength : public ApuTest {};
class ApuEnvelope : public ApuTest {};
class ApuSweep : public ApuTest {};
class ApuWave : public ApuTest {};
class ApuNoise : public ApuTest {};

namespace {

// Frame-sequencer times measured from power-on: step k runs at 8192 * (k + 1).
constexpr long LENGTH_FIRST = 8192, LENGTH_EVERY = 16384;
constexpr long SWEEP_FIRST = 3 * 8192, SWEEP_EVERY = 32768;
constexpr long ENVELOPE_EVERY = 65536;

int pos_of(int c)
{
    apu_sync();
    return apu.ch[c].pos;
}

uint16_t lfsr_now()
{
    apu_sync();
    return apu.ch[3].lfsr;
}

} // namespace

TEST_F(ApuSquare, DutyPatterns)
{
    const char *expected[4] = {"0000000F", "F000000F", "F0000FFF", "0FFFFFF0"};
    for (int duty = 0; duty < 4; duty++) {
        power_up(0);
        apu_write(NR21, (uint8_t)(duty << 6));
        apu_write(NR22, 0xF0);
        set_freq(1, 2032, 0x80); // 64 cycles per step
        std::string got;
        for (int step = 0; step < 16; step++) {
            got += apu_square_level(1) ? 'F' : '0';
            tick(64, 5);
            apu_sync();
        }
        EXPECT_EQ(got, std::string(expected[duty]) + expected[duty]) << "duty " << duty;
    }
}

TEST_F(ApuSquare, TimerFollowsFrequencyAtNextPeriod)
{
    // Both with and without sample output: samples force catch-ups at other
    // moments than the register writes do.
    for (int rate : {0, 48000}) {
        SCOPED_TRACE(rate);
        power_up(rate);
        apu_write(NR12, 0xF0);
        set_freq(0, 1536, 0x80); // (2048 - 1536) * 4 = 2048 cycles
        tick(2047, 7);
        EXPECT_EQ(pos_of(0), 0);
        tick(1);
        EXPECT_EQ(pos_of(0), 1);

        tick(1000, 3);
        set_freq(0, 1792); // 1024 cycles, from the next reload on
        tick(1047, 3);
        EXPECT_EQ(pos_of(0), 1);
        tick(1);
        EXPECT_EQ(pos_of(0), 2);
        tick(1023, 6);
        EXPECT_EQ(pos_of(0), 2);
        tick(1);
        EXPECT_EQ(pos_of(0), 3);

        // A trigger restarts the period but keeps the duty step.
        tick(500);
        apu_write(NR14, 0x87);
        EXPECT_EQ(pos_of(0), 3);
        tick(1023);
        EXPECT_EQ(pos_of(0), 3);
        tick(1);
        EXPECT_EQ(pos_of(0), 4);

        // Large steps wrap the duty position.
        tick(1024 * 13, 24);
        EXPECT_EQ(pos_of(0), (4 + 13) & 7);
    }
}

TEST_F(ApuLength, CountersExpireAndReload)
{
    struct Case {
        int c;
        uint16_t dac_reg;
        uint8_t dac_on;
        uint8_t length_of_one; // NRx1 value that loads a length of 1
        long full;             // length reloaded by a trigger at 0
    } cases[] = {{0, NR12, 0xF0, 63, 64}, {1, NR22, 0xF0, 63, 64},
                 {2, NR30, 0x80, 255, 256}, {3, NR42, 0xF0, 63, 64}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.c + 1);
        power_up(0);
        apu_write(k.dac_reg, k.dac_on);
        apu_write(nr(k.c, 1), k.length_of_one);
        apu_write(nr(k.c, 4), 0xC0);
        tick(LENGTH_FIRST - 1);
        EXPECT_TRUE(channel_on(k.c));
        tick(1);
        EXPECT_FALSE(channel_on(k.c)) << "length 1 ends at the first length step";

        // Now at 0: a trigger reloads the maximum.
        apu_write(nr(k.c, 4), 0xC0);
        long end = LENGTH_FIRST + LENGTH_EVERY * k.full; // the full-th clock after this one
        tick(end - LENGTH_FIRST - 1, 24);
        EXPECT_TRUE(channel_on(k.c));
        tick(1);
        EXPECT_FALSE(channel_on(k.c));

        // Without length enable the counter holds.
        apu_write(nr(k.c, 1), k.length_of_one);
        apu_write(nr(k.c, 4), 0x80);
        tick(LENGTH_EVERY * 4, 24);
        EXPECT_TRUE(channel_on(k.c));
        EXPECT_EQ(apu.ch[k.c].length, 1);
    }
}

TEST_F(ApuEnvelope, VolumeSteps)
{
    struct Case {
        int c;
        uint8_t nrx2;
        int clocks;
        int volume;
    } cases[] = {
        {1, 0xF1, 1, 14}, {1, 0xF1, 3, 12}, {1, 0x21, 5, 0},  // down, stops at 0
        {1, 0xE9, 3, 15},                                      // up, stops at 15
        {1, 0x0A, 1, 0},  {1, 0x0A, 2, 1},  {1, 0x0A, 6, 3},   // period 2
        {1, 0x78, 4, 7},                                       // period 0 holds
        {0, 0xF3, 6, 13}, {3, 0x93, 6, 7},                     // channels 1 and 4
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << k.c + 1 << " nrx2 " << std::hex << +k.nrx2
                                        << std::dec << " clocks " << k.clocks);
        power_up(0);
        apu_write(nr(k.c, 2), k.nrx2);
        apu_write(nr(k.c, 4), 0x80);
        EXPECT_EQ(apu.ch[k.c].volume, k.nrx2 >> 4);
        tick(ENVELOPE_EVERY * k.clocks, 12);
        EXPECT_EQ(apu.ch[k.c].volume, k.volume);
    }

    // The clock comes from step 7 and nothing earlier.
    power_up(0);
    apu_write(NR22, 0xF1);
    apu_write(NR24, 0x80);
    tick(ENVELOPE_EVERY - 1);
    EXPECT_EQ(apu.ch[1].volume, 15);
    tick(1);
    EXPECT_EQ(apu.ch[1].volume, 14);
}

TEST_F(ApuSweep, StepsAndOverflow)
{
    struct Case {
        uint8_t nr10;
        int freq;
        int clocks; // sweep clocks after the trigger (0: right after it)
        int freq_after;
        bool on_after;
    } cases[] = {
        {0x11, 256, 1, 384, true},    // + f >> 1, every clock
        {0x11, 256, 4, 1296, true},
        {0x11, 256, 5, 1944, false},  // 1944 is stored, the look-ahead 2916 overflows
        {0x12, 1400, 1, 1750, false}, // look-ahead 2187
        {0x19, 1024, 3, 128, true},   // decrease
        {0x21, 256, 1, 256, true},    // period 2: first clock only counts
        {0x21, 256, 2, 384, true},
        {0x01, 2000, 0, 2000, false}, // period 0 still checks at trigger
        {0x01, 1000, 8, 1000, true},  // ... but never sweeps
        {0x09, 2047, 0, 2047, true},  // decrease: no check at trigger
        {0x10, 1500, 1, 1500, false}, // shift 0: 3000 overflows, nothing stored
        {0x10, 1000, 1, 1000, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "nr10 " << std::hex << +k.nr10 << std::dec << " freq "
                                        << k.freq << " clocks " << k.clocks);
        power_up(0);
        apu_write(NR10, k.nr10);
        apu_write(NR12, 0xF0);
        set_freq(0, k.freq, 0x80);
        if (k.clocks > 0)
            tick(SWEEP_FIRST + SWEEP_EVERY * (k.clocks - 1), 8);
        EXPECT_EQ(apu_channel_freq(0), k.freq_after);
        EXPECT_EQ(channel_on(0), k.on_after);
    }
}

TEST_F(ApuSweep, RetimesTheSquareTimer)
{
    // 0x11 takes f = 1000 (4192 cycles per step) to 1500 (2192) at the first
    // sweep clock; the running period still ends on the old schedule.
    power_up(0);
    apu_write(NR10, 0x11);
    apu_write(NR12, 0xF0);
    set_freq(0, 1000, 0x80);
    tick(SWEEP_FIRST, 4); // 5 steps and 3616 cycles of the sixth
    EXPECT_EQ(apu_channel_freq(0), 1500);
    EXPECT_EQ(pos_of(0), 5);
    tick(6 * 4192 - SWEEP_FIRST - 1);
    EXPECT_EQ(pos_of(0), 5);
    tick(1);
    EXPECT_EQ(pos_of(0), 6);
    tick(2192 - 1);
    EXPECT_EQ(pos_of(0), 6);
    tick(1);
    EXPECT_EQ(pos_of(0), 7);
}

TEST_F(ApuWave, PlaysRamAtOutputLevel)
{
    // Samples 0..15 then 15..0.
    const uint8_t ram[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    for (int i = 0; i < 16; i++)
        apu_write((uint16_t)(WAVE_RAM + i), ram[i]);
    apu_write(NR30, 0x80);
    apu_write(NR32, 0x20);
    set_freq(2, 2000, 0x80); // (2048 - 2000) * 2 = 96 cycles per sample
    for (int lap = 0; lap < 2; lap++) {
        for (int p = 0; p < 32; p++) {
            apu_sync();
            EXPECT_EQ(apu_wave_level(), p < 16 ? p : 31 - p) << "position " << p;
            tick(96, 5);
        }
    }

    struct Level {
        uint8_t nr32;
        int from15, from9;
    } levels[] = {{0x00, 0, 0}, {0x20, 15, 9}, {0x40, 7, 4}, {0x60, 3, 2}, {0x9F, 0, 0}, {0xBF, 15, 9}};
    tick(96 * 15); // position 15: sample 15
    apu_sync();
    ASSERT_EQ(apu.ch[2].pos, 15);
    for (const Level &l : levels) {
        apu_write(NR32, l.nr32);
        EXPECT_EQ(apu_wave_level(), l.from15) << std::hex << +l.nr32;
    }
    apu_write(WAVE_RAM + 7, 0xE9); // read when needed: position 15 now holds 9
    for (const Level &l : levels) {
        apu_write(NR32, l.nr32);
        EXPECT_EQ(apu_wave_level(), l.from9) << std::hex << +l.nr32;
    }

    apu_write(NR34, 0x87); // trigger restarts at position 0
    EXPECT_EQ(pos_of(2), 0);
}

TEST_F(ApuNoise, ClockPeriods)
{
    const struct {
        uint8_t nr43;
        int period;
    } cases[] = {{0x00, 8},  {0x01, 16}, {0x02, 32}, {0x03, 48},  {0x07, 112},
                 {0x10, 16}, {0x35, 640}, {0x27, 448}, {0xD1, 16 << 13}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << +k.nr43);
        power_up(0);
        apu_write(NR42, 0xF0);
        apu_write(NR43, k.nr43);
        apu_write(NR44, 0x80);
        tick(k.period - 1, 24);
        EXPECT_EQ(lfsr_now(), 0x7FFF);
        tick(1);
        EXPECT_EQ(lfsr_now(), 0x3FFF);
    }
}

TEST_F(ApuNoise, RegisterWidths)
{
    // 15-bit mode: the full register comes back to 0x7FFF after 2^15 - 1 shifts.
    apu_write(NR42, 0xF0);
    apu_write(NR43, 0x00); // a shift every 8 cycles
    apu_write(NR44, 0x80);
    int steps = 0;
    do {
        tick(8);
        steps++;
        uint16_t l = lfsr_now();
        ASSERT_EQ(apu_noise_level(), (l & 1) ? 0 : 15);
    } while (lfsr_now() != 0x7FFF && steps < 40000);
    EXPECT_EQ(steps, 32767);

    // 7-bit mode: the output repeats after 127 shifts, and not sooner.
    power_up(0);
    apu_write(NR42, 0xF0);
    apu_write(NR43, 0x08);
    apu_write(NR44, 0x80);
    std::string bits;
    for (int i = 0; i < 3 * 127; i++) {
        tick(8, 3);
        bits += (char)('0' + (lfsr_now() & 1));
    }
    std::string seq = bits.substr(127); // past the start-up of the high bits
    for (int p = 1; p <= 127; p++) {
        bool periodic = seq.compare(0, seq.size() - p, seq, p, seq.size() - p) == 0;
        EXPECT_EQ(periodic, p == 127) << "period " << p;
    }
}
