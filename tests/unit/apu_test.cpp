// Sound unit: register file, power, mixer, output ring and sample timing.
#include <algorithm>
#include <cstdlib>

#include "apu_test_support.h"

using namespace apu_test;

class ApuRegisters : public ApuTest {};
class ApuPower : public ApuTest {};
class ApuDac : public ApuTest {};
class ApuMixer : public ApuTest {};
class ApuMute : public ApuTest {};
class ApuOutput : public ApuTest {};

namespace {

struct MaskCase {
    uint16_t addr;
    uint8_t mask;
};

const MaskCase kMasks[] = {
    {NR10, 0x80}, {NR11, 0x3F}, {NR12, 0x00}, {NR13, 0xFF}, {NR14, 0xBF}, {0xFF15, 0xFF},
    {NR21, 0x3F}, {NR22, 0x00}, {NR23, 0xFF}, {NR24, 0xBF}, {NR30, 0x7F}, {NR31, 0xFF},
    {NR32, 0x9F}, {NR33, 0xFF}, {NR34, 0xBF}, {0xFF1F, 0xFF}, {NR41, 0xFF}, {NR42, 0x00},
    {NR43, 0x00}, {NR44, 0xBF}, {NR50, 0x00}, {NR51, 0x00},
};

} // namespace

TEST_F(ApuRegisters, ReadBackWithMasks)
{
    for (const MaskCase &m : kMasks) {
        for (uint8_t v : {0x00, 0x5A, 0xA5, 0xFF}) {
            apu_write(m.addr, v);
            EXPECT_EQ(apu_read(m.addr), (uint8_t)(v | m.mask)) << std::hex << m.addr << " " << +v;
        }
    }
    for (uint16_t a = 0xFF27; a <= 0xFF2F; a++) {
        apu_write(a, 0x00);
        EXPECT_EQ(apu_read(a), 0xFF) << std::hex << a;
    }
}

TEST_F(ApuRegisters, Nr52ShowsPowerAndChannelsOnly)
{
    EXPECT_EQ(apu_read(NR52), 0xF0);
    apu_write(NR52, 0x8F); // status bits are read-only
    EXPECT_EQ(apu_read(NR52), 0xF0);

    apu_write(NR22, 0xF0);
    apu_write(NR24, 0x80);
    EXPECT_EQ(apu_read(NR52), 0xF2);
    apu_write(NR42, 0xF0);
    apu_write(NR44, 0x80);
    EXPECT_EQ(apu_read(NR52), 0xFA);

    apu_write(NR52, 0x00);
    EXPECT_EQ(apu_read(NR52), 0x70);
}

TEST_F(ApuRegisters, WaveRamIgnoresPower)
{
    for (int i = 0; i < 16; i++)
        apu_write((uint16_t)(WAVE_RAM + i), (uint8_t)(0x11 * i));
    apu_write(NR52, 0x00);
    apu_write(WAVE_RAM + 3, 0xC4); // lands while off
    apu_write(NR52, 0x80);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(apu_read((uint16_t)(WAVE_RAM + i)), i == 3 ? 0xC4 : 0x11 * i) << i;
}

TEST_F(ApuPower, OffClearsRegistersAndIgnoresWrites)
{
    for (const MaskCase &m : kMasks)
        apu_write(m.addr, 0x3C);
    apu_write(NR12, 0xF0);
    apu_write(NR14, 0x80);
    ASSERT_TRUE(channel_on(0));

    apu_write(NR52, 0x00);
    EXPECT_EQ(apu_read(NR52), 0x70);
    for (const MaskCase &m : kMasks)
        EXPECT_EQ(apu_read(m.addr), m.mask) << std::hex << m.addr;

    for (const MaskCase &m : kMasks)
        apu_write(m.addr, 0xFF);
    apu_write(NR14, 0x80);
    for (const MaskCase &m : kMasks)
        EXPECT_EQ(apu_read(m.addr), m.mask) << std::hex << m.addr;

    // Power comes back with the registers still clear and no channel on.
    apu_write(NR52, 0x80);
    EXPECT_EQ(apu_read(NR52), 0xF0);
    EXPECT_EQ(apu_read(NR12), 0x00);
}

TEST_F(ApuPower, OffKeepsLengthCounters)
{
    apu_write(NR11, 64 - 10);
    apu_write(NR52, 0x00);
    apu_write(NR52, 0x80);
    EXPECT_EQ(apu.ch[0].length, 10);
}

TEST_F(ApuPower, OnRestartsFrameSequencerAtStepZero)
{
    tick(5 * 8192 + 100); // sequencer somewhere mid-cycle
    apu_write(NR52, 0x00);
    tick(3000); // does not run while off
    apu_write(NR52, 0x80);
    // Step 0 clocks the length counters 8192 cycles after power-on.
    apu_write(NR12, 0xF0);
    apu_write(NR11, 63);
    apu_write(NR14, 0xC0);
    tick(8191);
    EXPECT_TRUE(channel_on(0));
    tick(1);
    EXPECT_FALSE(channel_on(0));
}

TEST_F(ApuPower, PostBootWritesLeaveOnlyChannelOneOn)
{
    apu_reset();
    apu_init(0);
    const uint8_t boot[][2] = {{0x26, 0xF1}, {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3},
                               {0x14, 0xBF}, {0x16, 0x3F}, {0x19, 0xBF}, {0x1A, 0x7F},
                               {0x1B, 0xFF}, {0x1C, 0x9F}, {0x1E, 0xBF}, {0x20, 0xFF},
                               {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3}};
    for (const auto &w : boot)
        apu_write((uint16_t)(0xFF00 | w[0]), w[1]);
    EXPECT_EQ(apu_read(NR52), 0xF1);
    EXPECT_EQ(apu_read(NR11), 0xBF);
    EXPECT_EQ(apu_read(NR50), 0x77);
    EXPECT_EQ(apu_read(NR51), 0xF3);
    EXPECT_EQ(apu.ch[0].volume, 15);
}

TEST_F(ApuDac, GatesChannelEnable)
{
    // Per channel: the register that powers the DAC, an on and an off value.
    struct Case {
        int c;
        uint16_t dac_reg;
        uint8_t on, off;
    } cases[] = {{0, NR12, 0x08, 0x07}, {1, NR22, 0xF0, 0x00}, {2, NR30, 0x80, 0x7F},
                 {3, NR42, 0x10, 0x07}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.c);
        apu_write(k.dac_reg, k.off);
        apu_write(nr(k.c, 4), 0x80);
        EXPECT_FALSE(channel_on(k.c)) << "trigger with the DAC off";

        apu_write(k.dac_reg, k.on);
        EXPECT_FALSE(channel_on(k.c)) << "DAC on alone does not start it";
        apu_write(nr(k.c, 4), 0x80);
        EXPECT_TRUE(channel_on(k.c));

        apu_write(k.dac_reg, k.off);
        EXPECT_FALSE(channel_on(k.c)) << "DAC off stops it at once";
    }
}

// --- mixer and output -------------------------------------------------------

namespace {

// One frame from a powered-but-silent channel 1 (DAC on, never triggered:
// level -1), under the given master volume and panning.
struct MixCase {
    uint8_t nr50, nr51;
    int16_t left, right;
};

} // namespace

TEST_F(ApuMixer, ScalesPansAndFiltersDc)
{
    const MixCase cases[] = {
        {0x77, 0x11, -4915, -4915}, // -1.0 at full volume: 0.15 of full scale, truncated
        {0x30, 0x11, -2457, -614},  // left (3+1)/8, right 1/8
        {0x77, 0x10, -4915, 0},     // left only
        {0x77, 0x01, 0, -4915},     // right only
        {0x77, 0x22, 0, 0},         // channel 2's DAC is off: contributes nothing
    };
    for (const MixCase &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << +k.nr50 << " " << +k.nr51);
        power_up(48000);
        apu_write(NR12, 0xF0);
        apu_write(NR50, k.nr50);
        apu_write(NR51, k.nr51);
        apu_tick(88); // one frame is due after 87.4 cycles
        std::vector<int16_t> s = take_all();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0], k.left);
        EXPECT_EQ(s[1], k.right);
    }

    // The high-pass removes the DC: the next frame keeps 0.996 of it, and it
    // fades away.
    power_up(48000);
    apu_write(NR12, 0xF0);
    apu_write(NR50, 0x77);
    apu_write(NR51, 0x11);
    apu_tick(175);
    std::vector<int16_t> s = take_all();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2], -4895);
    for (int frame = 0; frame < 40; frame++) {
        tick(70224);
        s = take_all();
    }
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), 0);
}

TEST_F(ApuMixer, ClampsOvershoot)
{
    power_up(48000);
    apu_write(NR50, 0x77);
    apu_write(NR51, 0xFF);
    apu_write(NR12, 0xF0);
    apu_write(NR22, 0xF0);
    apu_write(NR30, 0x80);
    apu_write(NR42, 0xF0);
    tick(4194304); // all four at -1 long enough for the filter to settle at -4
    take_all();

    // All four jump to +1: the filter swings to about +8, past int16.
    for (int i = 0; i < 16; i++)
        apu_write((uint16_t)(WAVE_RAM + i), 0xFF);
    apu_write(NR11, 0xC0); // 75 % duty
    apu_write(NR21, 0xC0);
    apu_write(NR32, 0x20);
    apu_write(NR43, 0xF7); // slowest noise clock: the register holds still
    apu.ch[0].pos = apu.ch[1].pos = 1; // inside the high part of the duty
    apu_write(NR14, 0x80);
    apu_write(NR24, 0x80);
    apu_write(NR34, 0x80);
    apu_write(NR44, 0x80);
    apu.ch[3].lfsr = 0x4000; // bit 0 clear: noise high
    apu_tick(88);
    std::vector<int16_t> s = take_all();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 32767);
}

TEST_F(ApuMute, MaskSilencesOutputOnly)
{
    // Channel setups that each give a varying, non-zero signal.
    auto start = [](int c) {
        switch (c) {
        case 0: apu_write(NR11, 0x80); apu_write(NR12, 0xF0); set_freq(0, 1900, 0x80); break;
        case 1: apu_write(NR21, 0x80); apu_write(NR22, 0xF0); set_freq(1, 1900, 0x80); break;
        case 2:
            for (int i = 0; i < 16; i++)
                apu_write((uint16_t)(WAVE_RAM + i), (uint8_t)(i < 8 ? 0xFF : 0x00));
            apu_write(NR30, 0x80); apu_write(NR32, 0x20); set_freq(2, 1900, 0x80);
            break;
        default: apu_write(NR42, 0xF0); apu_write(NR43, 0x22); apu_write(NR44, 0x80); break;
        }
    };
    for (int c = 0; c < 4; c++) {
        for (uint8_t mask : {(uint8_t)0, (uint8_t)(1 << c), (uint8_t)(0x0F & ~(1 << c))}) {
            SCOPED_TRACE(testing::Message() << "channel " << c + 1 << " mask " << +mask);
            power_up(48000);
            apu_write(NR50, 0x77);
            apu_write(NR51, 0xFF);
            apu_set_mute_mask(mask);
            start(c);
            tick(70224);
            std::vector<int16_t> s = take_all();
            int peak = 0;
            for (int16_t v : s)
                peak = std::max(peak, std::abs((int)v));
            bool muted = (mask >> c) & 1;
            if (muted)
                EXPECT_EQ(peak, 0);
            else
                EXPECT_GT(peak, 1000);
            EXPECT_TRUE(channel_on(c)) << "muting does not stop the channel";
        }
    }
    apu_set_mute_mask(0);
}

TEST_F(ApuOutput, GivesAbout804FramesPerVideoFrame)
{
    power_up(48000);
    EXPECT_EQ(apu_sample_rate(), 48000);
    std::vector<int16_t> buf(2 * 4096);
    size_t total = 0;
    for (int frame = 0; frame < 100; frame++) {
        tick(70224, frame % 2 ? 4 : 12);
        size_t n = apu_take_samples(buf.data(), 4096);
        EXPECT_TRUE(n == 803 || n == 804) << frame << ": " << n;
        total += n;
    }
    EXPECT_EQ(total, 80364u); // 100 * 70224 * 48000 / 4194304 = 80364.97
}

TEST_F(ApuOutput, RateZeroProducesNothing)
{
    apu_reset();
    EXPECT_EQ(apu_sample_rate(), 0);
    power_up(0);
    apu_write(NR12, 0xF0);
    apu_write(NR14, 0x80);
    tick(70224);
    int16_t buf[8];
    EXPECT_EQ(apu_take_samples(buf, 4), 0u);

    power_up(-1); // nonsense rates behave as none
    tick(1000);
    EXPECT_EQ(apu_take_samples(buf, 4), 0u);
}

TEST_F(ApuOutput, RingKeepsOldestWhenFull)
{
    power_up(48000);
    apu_write(NR12, 0xF0); // decaying DC: the oldest frames are the loudest
    apu_write(NR50, 0x77);
    apu_write(NR51, 0x11);
    tick(20000L * 87382 / 1000);

    std::vector<int16_t> buf(2 * APU_RING_FRAMES);
    EXPECT_EQ(apu_take_samples(buf.data(), 10), 10u);
    EXPECT_EQ(buf[0], -4915);
    EXPECT_EQ(buf[2], -4895);
    EXPECT_EQ(apu_take_samples(buf.data(), APU_RING_FRAMES), APU_RING_FRAMES - 1 - 10u);
    EXPECT_EQ(apu_take_samples(buf.data(), APU_RING_FRAMES), 0u);
    EXPECT_EQ(apu_take_samples(nullptr, 10), 0u);

    // Room again: production resumes.
    apu_tick(88);
    EXPECT_EQ(apu_take_samples(buf.data(), 10), 1u);
}
