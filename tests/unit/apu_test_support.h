// Shared fixture for the sound unit's tests: a powered, silent unit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "apu/apu_internal.h"

namespace apu_test {

constexpr uint16_t NR10 = 0xFF10, NR11 = 0xFF11, NR12 = 0xFF12, NR13 = 0xFF13, NR14 = 0xFF14;
constexpr uint16_t NR21 = 0xFF16, NR22 = 0xFF17, NR23 = 0xFF18, NR24 = 0xFF19;
constexpr uint16_t NR30 = 0xFF1A, NR31 = 0xFF1B, NR32 = 0xFF1C, NR33 = 0xFF1D, NR34 = 0xFF1E;
constexpr uint16_t NR41 = 0xFF20, NR42 = 0xFF21, NR43 = 0xFF22, NR44 = 0xFF23;
constexpr uint16_t NR50 = 0xFF24, NR51 = 0xFF25, NR52 = 0xFF26, WAVE_RAM = 0xFF30;

// Register address of NRcx for channel index c (0-3).
inline uint16_t nr(int c, int x) { return (uint16_t)(0xFF10 + c * 5 + x); }

// Ticks like the CPU does: a few T-cycles per call.
inline void tick(long cycles, int step = 4)
{
    while (cycles > 0) {
        int n = cycles < step ? (int)cycles : step;
        apu_tick(n);
        cycles -= n;
    }
}

// Sets a channel's 11-bit frequency without triggering; `hi_bits` is OR-ed
// into NRx4 (length enable, trigger).
inline void set_freq(int c, int freq, uint8_t hi_bits = 0)
{
    apu_write(nr(c, 3), (uint8_t)(freq & 0xFF));
    apu_write(nr(c, 4), (uint8_t)(hi_bits | ((freq >> 8) & 7)));
}

inline bool channel_on(int c) { return (apu_read(NR52) >> c) & 1; }

inline std::vector<int16_t> take_all()
{
    std::vector<int16_t> out(2 * APU_RING_FRAMES);
    out.resize(2 * apu_take_samples(out.data(), APU_RING_FRAMES));
    return out;
}

class ApuTest : public ::testing::Test {
protected:
    void SetUp() override { power_up(0); }
    void TearDown() override { apu_reset(); }

    // Fresh unit at the given output rate, powered, frame sequencer at step 0.
    static void power_up(int rate)
    {
        clock_reset(); // nothing left owed to the unit by an earlier test
        apu_reset();
        apu_init(rate);
        apu_write(NR52, 0x80);
    }
};

} // namespace apu_test
