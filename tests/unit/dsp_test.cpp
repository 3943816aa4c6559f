// S-DSP: Gaussian table, BRR filters, rates, envelopes, key-on
// delay, ENDX, noise, pitch modulation, echo with FIR and feedback, the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sgb/dsp.h"
#include "sgb/spc700.h"

namespace {

constexpr uint16_t DIR_PAGE = 0x02;  // sample directory at 0x0200
constexpr uint16_t BRR_ADDR = 0x1000;

int16_t left(uint32_t f) { return (int16_t)(f & 0xFFFF); }
int16_t right(uint32_t f) { return (int16_t)(f >> 16); }

void fresh() {
    std::memset(spc.ram, 0, sizeof spc.ram);
    dsp_reset();
    dsp_write(DSP_FLG, 0x20);  // no soft reset, not muted, echo writes off
    dsp_write(DSP_DIR, DIR_PAGE);
    dsp_write(DSP_MVOLL, 127);
    dsp_write(DSP_MVOLR, 127);
}

// A BRR block of 16 samples, every nibble n, at addr.
void put_block(uint16_t addr, uint8_t header, int nibble) {
    spc.ram[addr] = header;
    uint8_t b = (uint8_t)((nibble & 15) << 4 | (nibble & 15));
    for (int i = 1; i <= 8; i++) spc.ram[(uint16_t)(addr + i)] = b;
}

void set_source(int srcn, uint16_t start, uint16_t loop) {
    uint16_t e = (uint16_t)(DIR_PAGE * 256 + srcn * 4);
    spc.ram[e] = start & 0xFF;
    spc.ram[e + 1] = start >> 8;
    spc.ram[e + 2] = loop & 0xFF;
    spc.ram[e + 3] = loop >> 8;
}

// Voice vi playing source 0, full volume, with the given envelope registers.
void setup_voice(int vi, uint8_t adsr1, uint8_t adsr2, uint8_t gain, uint16_t pitch = 0x1000) {
    uint8_t b = (uint8_t)(vi << 4);
    dsp_write(b | DSP_VOLL, 127);
    dsp_write(b | DSP_VOLR, 127);
    dsp_write(b | DSP_PL, pitch & 0xFF);
    dsp_write(b | DSP_PH, pitch >> 8);
    dsp_write(b | DSP_SRCN, 0);
    dsp_write(b | DSP_ADSR1, adsr1);
    dsp_write(b | DSP_ADSR2, adsr2);
    dsp_write(b | DSP_GAIN, gain);
}

void key_on(uint8_t bits) { dsp_write(DSP_KON, bits); }

void run(int n) {
    for (int i = 0; i < n; i++) dsp_sample();
}

std::vector<uint32_t> take_all() {
    std::vector<uint32_t> v(DSP_RING_FRAMES);
    v.resize(dsp_take_samples(v.data(), v.size()));
    return v;
}

// A looping block of constant positive samples.
void looping_source() {
    put_block(BRR_ADDR, 0xB3, 4);  // shift 11, filter 0, loop + end
    set_source(0, BRR_ADDR, BRR_ADDR);
}

// ---- Tables ----

TEST(DspTables, GaussGroupsSumTo2048) {
    dsp_reset();
    for (int i = 0; i < 256; i++) {
        int sum = dsp.gauss[255 - i] + dsp.gauss[511 - i] + dsp.gauss[256 + i] + dsp.gauss[i];
        EXPECT_NEAR(sum, 2048, 2) << i;
    }
}

TEST(DspTables, GaussFormula) {
    dsp_reset();
    auto g = [](int i) { double x = 2.0 - i / 256.0; return std::exp(-(x * x) / 0.7938); };
    for (int i = 0; i < 256; i++) {
        double sum = g(255 - i) + g(511 - i) + g(256 + i) + g(i);
        EXPECT_EQ(dsp.gauss[i], (int16_t)std::nearbyint(g(i) * 2048 / sum));
        EXPECT_EQ(dsp.gauss[511 - i], (int16_t)std::nearbyint(g(511 - i) * 2048 / sum));
    }
    // The curve rises towards the middle of the table.
    EXPECT_LT(dsp.gauss[0], dsp.gauss[255]);
    EXPECT_LT(dsp.gauss[256], dsp.gauss[511]);
}

TEST(DspTables, RateFiring) {
    dsp_reset();
    int fired0 = 0, fired1 = 0, fired31 = 0, fired30 = 0;
    for (int i = 0; i < 30720 * 2; i++) {
        dsp.counter = dsp.counter == 0 ? 30719 : dsp.counter - 1;
        fired0 += dsp_rate_fires(0);
        fired1 += dsp_rate_fires(1);
        fired30 += dsp_rate_fires(30);
        fired31 += dsp_rate_fires(31);
    }
    EXPECT_EQ(fired0, 0);  // rate 0 never fires
    EXPECT_EQ(fired1, 30);  // every 2048 samples
    EXPECT_EQ(fired30, 30720);
    EXPECT_EQ(fired31, 30720 * 2);
}

// ---- BRR ----

// Reference decoder in the doubled-sample form of the hardware documentation
// (p1 is the last stored value, p2 the one before it halved).
void reference_brr(const uint8_t *blk, int16_t prev1, int16_t prev2, int16_t out[16]) {
    int shift = blk[0] >> 4, filter = blk[0] & 0x0C;
    int last = prev1, before = prev2;
    for (int i = 0; i < 16; i++) {
        int n = (i & 1) ? (blk[1 + i / 2] & 15) : (blk[1 + i / 2] >> 4);
        int s = (int16_t)(n << 12) >> 12;
        s = (s << shift) >> 1;
        if (shift >= 13) s = (s >> 25) << 11;
        int p1 = last, p2 = before >> 1;
        if (filter >= 8) {
            s += p1;
            s -= p2;
            if (filter == 8) {
                s += p2 >> 4;
                s += (p1 * -3) >> 6;
            } else {
                s += (p1 * -13) >> 7;
                s += (p2 * 3) >> 4;
            }
        } else if (filter) {
            s += p1 >> 1;
            s += (-p1) >> 5;
        }
        s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
        s = (int16_t)(s * 2);
        out[i] = (int16_t)s;
        before = last;
        last = s;
    }
}

TEST(DspBrr, AllFiltersAndShiftsMatchReference) {
    std::mt19937 rng(1234);
    std::memset(spc.ram, 0, sizeof spc.ram);
    for (int filter = 0; filter < 4; filter++) {
        for (int shift = 0; shift < 16; shift++) {
            for (int trial = 0; trial < 40; trial++) {
                uint8_t blk[9];
                blk[0] = (uint8_t)(shift << 4 | filter << 2);
                for (int i = 1; i < 9; i++) blk[i] = (uint8_t)rng();
                DspVoice v{};
                // Previous samples as the decoder stores them (even values).
                v.samples[17] = (int16_t)(rng() & 0xFFFE);
                v.samples[18] = (int16_t)(rng() & 0xFFFE);
                v.samples[16] = 1234;
                v.brr_addr = 0x3000;
                std::memcpy(spc.ram + 0x3000, blk, 9);
                int16_t want[16];
                reference_brr(blk, v.samples[18], v.samples[17], want);
                int16_t carried[3] = {v.samples[16], v.samples[17], v.samples[18]};
                brr_decode_block(&v);
                for (int i = 0; i < 3; i++) ASSERT_EQ(v.samples[i], carried[i]);
                for (int i = 0; i < 16; i++)
                    ASSERT_EQ(v.samples[3 + i], want[i])
                        << "filter " << filter << " shift " << shift << " sample " << i;
            }
        }
    }
}

TEST(DspBrr, Filter0KnownValues) {
    std::memset(spc.ram, 0, sizeof spc.ram);
    // shift 4: nibble 7 -> (7 << 4) >> 1 = 56, stored 112; nibble -8 -> -64, stored -128.
    uint8_t blk[9] = {0x40, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78};
    std::memcpy(spc.ram + 0x2000, blk, 9);
    DspVoice v{};
    v.brr_addr = 0x2000;
    brr_decode_block(&v);
    EXPECT_EQ(v.samples[3], 112);
    EXPECT_EQ(v.samples[4], -128);
    // shift 13-15: negative nibbles give -2048 (stored -4096), others 0.
    blk[0] = 0xD0;
    std::memcpy(spc.ram + 0x2000, blk, 9);
    brr_decode_block(&v);
    EXPECT_EQ(v.samples[3], 0);
    EXPECT_EQ(v.samples[4], -4096);
}

TEST(DspBrr, AddressWrapsAt64K) {
    std::memset(spc.ram, 0, sizeof spc.ram);
    spc.ram[0xFFFC] = 0x40;          // header at 0xFFFC, data runs over 0xFFFF
    spc.ram[0xFFFD] = 0x10;          // samples 0,1 = 1, 0
    spc.ram[0x0000] = 0x70;          // data byte 4 (samples 6,7) at 0x0000 after wrapping
    DspVoice v{};
    v.brr_addr = 0xFFFC;
    brr_decode_block(&v);
    EXPECT_EQ(v.samples[3], 16);     // (1 << 4) >> 1 = 8, stored 16
    EXPECT_EQ(v.samples[3 + 6], 112);
}

// ---- Key-on, envelopes, ENDX ----

TEST(DspVoiceTest, KeyOnDelayIsFiveSamples) {
    fresh();
    looping_source();
    setup_voice(0, 0x8F, 0xE0, 0);  // ADSR, attack rate 31
    key_on(1);
    for (int i = 0; i < 5; i++) {
        dsp_sample();
        EXPECT_EQ(dsp.voice[0].kon_delay, 4 - i);
        EXPECT_EQ(dsp.regs[DSP_OUTX], 0);
    }
    // After the delay: first sample of the block, env 0, attack.
    EXPECT_EQ(dsp.voice[0].pos, 0);
    EXPECT_EQ(dsp.voice[0].frac, 0);
    EXPECT_EQ(dsp.voice[0].env, 0);
    EXPECT_EQ(dsp.voice[0].env_mode, DSP_ENV_ATTACK);
    for (uint32_t f : take_all()) EXPECT_EQ(f, 0u);
    dsp_sample();
    EXPECT_EQ(dsp.voice[0].env, 1024);  // rate 31 attack adds 1024
    EXPECT_EQ(dsp.voice[0].pos, 1);
    dsp_sample();
    EXPECT_EQ(dsp.voice[0].env, 0x7FF);  // clamped; attack ends
    EXPECT_EQ(dsp.voice[0].env_mode, DSP_ENV_DECAY);
    std::vector<uint32_t> out = take_all();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0u);     // env was 0 for the first real sample
    EXPECT_GT(left(out[1]), 0);
    EXPECT_EQ(left(out[1]), right(out[1]));
}

TEST(DspVoiceTest, KeyOnReadsDirectoryAndClearsEndx) {
    fresh();
    looping_source();
    setup_voice(2, 0x8F, 0xE0, 0);
    dsp.regs[DSP_ENDX] = 0xFF;
    key_on(0x04);
    EXPECT_EQ(dsp.regs[DSP_KON], 0x04);
    EXPECT_EQ(dsp.kon_pending, 0x04);
    dsp_sample();
    EXPECT_EQ(dsp.kon_pending, 0);
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0xFB);
    EXPECT_TRUE(dsp.voice[2].active);
    EXPECT_EQ(dsp.voice[2].brr_addr, BRR_ADDR);
}

TEST(DspVoiceTest, AttackDecaySustain) {
    fresh();
    looping_source();
    // attack rate 31, decay rate (7*2+16) = 30, sustain level 4 (0x400-0x4FF), SR 0.
    setup_voice(0, 0xFF, 0x80, 0);
    key_on(1);
    run(5 + 2);
    ASSERT_EQ(dsp.voice[0].env_mode, DSP_ENV_DECAY);
    int env = dsp.voice[0].env, samples = 0;
    while (dsp.voice[0].env_mode == DSP_ENV_DECAY && samples < 10000) {
        int before = env;
        dsp_sample();
        env = dsp.voice[0].env;
        if (env != before) {
            EXPECT_EQ(env, before - ((before - 1) >> 8) - 1);
        }
        samples++;
    }
    EXPECT_EQ(dsp.voice[0].env_mode, DSP_ENV_SUSTAIN);
    // The switch happens when the next level would be 0x4xx, whether or not
    // the rate fired in that sample.
    EXPECT_GE(env >> 8, 4);
    EXPECT_LE(env, 0x506);
    // Sustain rate 0 never fires: the level holds.
    run(3000);
    EXPECT_EQ(dsp.voice[0].env, env);
}

TEST(DspVoiceTest, GainDirectAppliesAtOnce) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x40);
    key_on(1);
    run(5);
    EXPECT_EQ(dsp.regs[DSP_ENVX], 0);
    dsp_sample();
    EXPECT_EQ(dsp.voice[0].env, 0x400);
    EXPECT_EQ(dsp.regs[DSP_ENVX], 0x40);
    dsp_write(DSP_GAIN, 0x7F);
    dsp_sample();
    EXPECT_EQ(dsp.regs[DSP_ENVX], 0x7F);
    EXPECT_EQ(dsp.voice[0].hidden_env, 0x7F0);
}

TEST(DspVoiceTest, GainLinearIncreaseAndDecrease) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0xDF);  // linear increase, rate 31
    key_on(1);
    run(5);
    for (int i = 1; i <= 10; i++) {
        dsp_sample();
        EXPECT_EQ(dsp.voice[0].env, 32 * i);
    }
    run(100);
    EXPECT_EQ(dsp.voice[0].env, 0x7FF);
    dsp_write(DSP_GAIN, 0x9F);  // linear decrease, rate 31
    dsp_sample();
    EXPECT_EQ(dsp.voice[0].env, 0x7FF - 32);
    run(100);
    EXPECT_EQ(dsp.voice[0].env, 0);
    EXPECT_TRUE(dsp.voice[0].active);  // GAIN at 0 is not a release
}

TEST(DspVoiceTest, GainExponentialDecrease) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F);
    key_on(1);
    run(6);
    ASSERT_EQ(dsp.voice[0].env, 0x7F0);
    dsp_write(DSP_GAIN, 0xBF);  // exponential decrease, rate 31
    int e = 0x7F0;
    for (int i = 0; i < 50; i++) {
        dsp_sample();
        e = e - ((e - 1) >> 8) - 1;
        ASSERT_EQ(dsp.voice[0].env, e);
    }
}

TEST(DspVoiceTest, GainBentIncrease) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0xFF);  // bent increase, rate 31
    key_on(1);
    run(5);
    int e = 0;
    for (int i = 0; i < 200; i++) {
        int hidden = dsp.voice[0].hidden_env;
        dsp_sample();
        e += hidden < 0x600 ? 32 : 8;
        if (e > 0x7FF) e = 0x7FF;
        ASSERT_EQ(dsp.voice[0].env, e) << i;
    }
    EXPECT_EQ(e, 0x7FF);
}

// Under GAIN, decay ends when (level >> 8) equals GAIN >> 5; ADSR(2)'s
// sustain level plays no part. Every case starts in decay at 0x7FF (the
// attack ended at the clamp) with ADSR(2) naming a sustain level the old
// comparison would have matched.
TEST(DspVoiceTest, GainDecaySwitchComparesWithGain) {
    struct Case {
        uint8_t adsr2, gain;
        int mode;       // after the switch to `gain`, or once the level ran down
        int level_hi;   // env >> 8 then
    };
    const Case cases[] = {
        {0xA0, 0x9F, DSP_ENV_SUSTAIN, 4},  // linear decrease: sustain at 0x4xx, not at ADSR(2)'s 5
        {0xE0, 0xBF, DSP_ENV_SUSTAIN, 5},  // exponential decrease: GAIN >> 5 = 5
        {0x60, 0x38, DSP_ENV_DECAY, 3},    // direct 0x380: GAIN >> 4 = 3, GAIN >> 5 = 1
        {0x00, 0x0A, DSP_ENV_SUSTAIN, 0},  // direct 0x0A0: GAIN >> 4 = GAIN >> 5 = 0
        {0x00, 0x18, DSP_ENV_DECAY, 1},    // direct 0x180: 1 against 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "GAIN " << std::hex << (int)c.gain);
        fresh();
        looping_source();
        setup_voice(0, 0x00, c.adsr2, 0xDF);  // linear increase to the clamp
        key_on(1);
        run(5 + 70);
        ASSERT_EQ(dsp.voice[0].env, 0x7FF);
        ASSERT_EQ(dsp.voice[0].env_mode, DSP_ENV_DECAY);
        dsp_write(DSP_GAIN, c.gain);
        if (c.gain & 0x80) {
            int n = 0;
            while (dsp.voice[0].env_mode == DSP_ENV_DECAY && dsp.voice[0].env > 0 && n++ < 1000) dsp_sample();
        } else {
            run(3);
        }
        EXPECT_EQ(dsp.voice[0].env_mode, c.mode);
        EXPECT_EQ(dsp.voice[0].env >> 8, c.level_hi);
    }
}

TEST(DspVoiceTest, RateZeroNeverChangesTheEnvelope) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0xC0);  // linear increase at rate 0
    key_on(1);
    run(5 + 40000);
    EXPECT_EQ(dsp.voice[0].env, 0);
    EXPECT_EQ(dsp.voice[0].env_mode, DSP_ENV_ATTACK);
}

TEST(DspVoiceTest, KeyOffReleasesBy8) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x10);  // direct 0x100
    key_on(1);
    run(6);
    ASSERT_EQ(dsp.voice[0].env, 0x100);
    dsp_write(DSP_KOFF, 1);
    for (int i = 1; i < 32; i++) {
        dsp_sample();
        EXPECT_EQ(dsp.voice[0].env, 0x100 - 8 * i);
        EXPECT_TRUE(dsp.voice[0].active);
    }
    dsp_sample();
    EXPECT_EQ(dsp.voice[0].env, 0);
    EXPECT_FALSE(dsp.voice[0].active);
    EXPECT_EQ(dsp.regs[DSP_ENVX], 0);
}

TEST(DspVoiceTest, SoftResetStopsVoices) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F);
    key_on(1);
    run(8);
    ASSERT_TRUE(dsp.voice[0].active);
    dsp_write(DSP_FLG, 0xA0);
    dsp_sample();
    EXPECT_FALSE(dsp.voice[0].active);
    EXPECT_EQ(dsp.voice[0].env, 0);
}

TEST(DspVoiceTest, EndWithoutLoopStopsTheVoiceAndSetsEndx) {
    fresh();
    put_block(BRR_ADDR, 0xB1, 4);  // end, no loop
    set_source(0, BRR_ADDR, BRR_ADDR);
    setup_voice(1, 0x00, 0x00, 0x7F);
    key_on(0x02);
    run(5 + 15);
    EXPECT_TRUE(dsp.voice[1].active);
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0);
    dsp_sample();  // the 16th sample finishes the block
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0x02);
    EXPECT_FALSE(dsp.voice[1].active);
    EXPECT_EQ(dsp.regs[0x10 | DSP_ENVX], 0);
    // Any write clears ENDX.
    dsp_write(DSP_ENDX, 0x55);
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0);
}

TEST(DspVoiceTest, LoopingBlockSetsEndxAndJumpsToLoop) {
    fresh();
    put_block(BRR_ADDR, 0xB3, 4);      // end + loop
    put_block(BRR_ADDR + 9, 0xB3, 1);  // loop target
    set_source(0, BRR_ADDR, BRR_ADDR + 9);
    setup_voice(0, 0x00, 0x00, 0x7F);
    key_on(1);
    run(5 + 16);
    EXPECT_TRUE(dsp.voice[0].active);
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0x01);
    EXPECT_EQ(dsp.voice[0].brr_addr, BRR_ADDR + 9);
    EXPECT_EQ(dsp.voice[0].pos, 0);
    dsp_write(DSP_ENDX, 0);
    run(16);
    EXPECT_EQ(dsp.regs[DSP_ENDX], 0x01);  // set again at the next end
}

TEST(DspVoiceTest, NoiseSource) {
    fresh();
    dsp_write(DSP_FLG, 0x3F);  // noise rate 31: a step every sample
    uint16_t n = 0x4000;
    for (int i = 0; i < 100; i++) {
        dsp_sample();
        n = (uint16_t)((n >> 1) | (((n ^ (n >> 1)) & 1) << 14));
        ASSERT_EQ(dsp.noise, n);
    }
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F);
    dsp_write(DSP_NON, 1);
    key_on(1);
    run(6);
    dsp_sample();
    int s = (int16_t)(uint16_t)(dsp.noise * 2);
    EXPECT_EQ((int8_t)dsp.regs[DSP_OUTX], (int8_t)((s * 0x7F0) >> 19));
}

TEST(DspVoiceTest, PitchModulation) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F, 0x1000);
    setup_voice(1, 0x00, 0x00, 0x7F, 0x0800);
    dsp_write(DSP_PMON, 0x02);
    key_on(0x03);
    run(5);
    // Voice 0's env is still 0 in its first sample: no modulation.
    dsp_sample();
    EXPECT_EQ(dsp.voice[1].frac, 0x800);
    // Now voice 0 sounds; voice 1 is modulated by its output.
    const DspVoice &v0 = dsp.voice[0];
    const int16_t *s = v0.samples + v0.pos;
    int k = v0.frac >> 4;
    const int16_t *t = dsp.gauss;
    int g = (int16_t)((t[255 - k] * s[0] >> 11) + (t[511 - k] * s[1] >> 11) + (t[256 + k] * s[2] >> 11));
    g += t[k] * s[3] >> 11;
    g = std::max(-32768, std::min(32767, g)) & ~1;
    int out0 = ((g * v0.env) >> 11) & ~1;
    ASSERT_GT(out0, 0);
    int pitch = 0x800 + ((0x800 * (out0 >> 5)) >> 10);
    pitch = std::min(pitch, 0x3FFF);
    int frac_before = dsp.voice[1].frac;
    dsp_sample();
    int expect = frac_before + pitch;
    while (expect > 4095) expect -= 4096;
    EXPECT_EQ(dsp.voice[1].frac, expect);
}

TEST(DspVoiceTest, VolumesAndMute) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F);
    dsp_write(DSP_VOLR, (uint8_t)-64);  // right inverted at half volume
    key_on(1);
    run(8);
    std::vector<uint32_t> out = take_all();
    int l = left(out.back()), r = right(out.back());
    EXPECT_GT(l, 0);
    EXPECT_LT(r, 0);
    EXPECT_NEAR(-r, l / 2, l / 50);
    dsp_write(DSP_FLG, 0x60);  // mute
    run(3);
    for (uint32_t f : take_all()) EXPECT_EQ(f, 0u);
}

// ---- Echo ----

TEST(DspEcho, ZeroDelayUsesFourBytes) {
    fresh();
    dsp_write(DSP_FLG, 0x00);  // echo writes on
    dsp_write(DSP_ESA, 0x40);
    dsp_write(DSP_EDL, 0);
    spc.ram[0x4000] = 0x34;
    spc.ram[0x4001] = 0x12;
    spc.ram[0x4002] = 0x78;
    spc.ram[0x4003] = 0x56;
    spc.ram[0x4004] = 0xAA;
    dsp_sample();
    EXPECT_EQ(dsp.fir_hist[1][0], 0x1234 >> 1);
    EXPECT_EQ(dsp.fir_hist[1][1], 0x5678 >> 1);
    EXPECT_EQ(dsp.echo_offset, 0);
    EXPECT_EQ(dsp.echo_length, 4);
    // Written back (echo sum 0, feedback 0).
    for (int i = 0; i < 4; i++) EXPECT_EQ(spc.ram[0x4000 + i], 0);
    EXPECT_EQ(spc.ram[0x4004], 0xAA);
    spc.ram[0x4000] = 0x10;
    dsp_sample();  // the same 4 bytes again
    EXPECT_EQ(dsp.fir_hist[2][0], 0x10 >> 1);
}

TEST(DspEcho, WriteDisable) {
    fresh();  // FLG 0x20
    dsp_write(DSP_ESA, 0x40);
    spc.ram[0x4000] = 0x34;
    dsp_sample();
    EXPECT_EQ(spc.ram[0x4000], 0x34);
}

TEST(DspEcho, FeedbackAndDelayLength) {
    fresh();
    dsp_write(DSP_FLG, 0x00);
    dsp_write(DSP_ESA, 0x40);
    dsp_write(DSP_EDL, 1);  // 2048 bytes = 512 frames
    dsp_write(DSP_MVOLL, 0);
    dsp_write(DSP_EVOLL, 127);
    dsp_write(0x7F, 64);  // C7 = 64: the newest sample at unity
    dsp_write(DSP_EFB, 64);
    spc.ram[0x4000] = 0x00;
    spc.ram[0x4001] = 0x10;  // 4096 left
    run(513);
    std::vector<uint32_t> out = take_all();
    ASSERT_EQ(out.size(), 513u);
    EXPECT_EQ(left(out[0]), (2048 * 127) >> 7);
    for (int i = 1; i < 512; i++) ASSERT_EQ(left(out[i]), 0) << i;
    // Feedback wrote (2048 * 64) >> 7 = 1024 at offset 0; read back one pass later.
    EXPECT_EQ(left(out[512]), (512 * 127) >> 7);
    EXPECT_EQ(dsp.echo_length, 2048);
    EXPECT_EQ(dsp.echo_offset, 4);
}

TEST(DspEcho, EdlTakenAtPassStart) {
    fresh();
    dsp_write(DSP_EDL, 1);
    run(10);
    EXPECT_EQ(dsp.echo_offset, 40);
    dsp_write(DSP_EDL, 2);
    run(502);
    EXPECT_EQ(dsp.echo_offset, 0);  // the pass ended at the old length
    dsp_sample();
    EXPECT_EQ(dsp.echo_length, 4096);
}

TEST(DspEcho, FirTapOrder) {
    // C_i applied to the sample read 7 - i frames before the newest.
    for (int tap = 0; tap < 8; tap++) {
        fresh();
        dsp_write(DSP_FLG, 0x20);
        dsp_write(DSP_ESA, 0x40);
        dsp_write(DSP_EDL, 1);
        dsp_write(DSP_MVOLL, 0);
        dsp_write(DSP_EVOLL, 127);
        dsp_write((uint8_t)(tap << 4 | 0x0F), 64);
        spc.ram[0x4001] = 0x10;  // impulse of 4096 in the first frame
        run(10);
        std::vector<uint32_t> out = take_all();
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(left(out[i]), i == 7 - tap ? (2048 * 127) >> 7 : 0) << "tap " << tap << " frame " << i;
    }
}

TEST(DspEcho, FirWrapsBeforeTheEighthTap) {
    fresh();
    dsp_write(DSP_FLG, 0x20);
    dsp_write(DSP_ESA, 0x40);
    dsp_write(DSP_MVOLL, 0);
    dsp_write(DSP_EVOLL, 127);
    for (int i = 0; i < 7; i++) dsp_write((uint8_t)(i << 4 | 0x0F), 127);
    dsp_write(0x7F, (uint8_t)-128);
    for (auto &h : dsp.fir_hist) h[0] = h[1] = 16383;
    spc.ram[0x4000] = 0xFE;
    spc.ram[0x4001] = 0x7F;  // 32766 >> 1 = 16383
    dsp_sample();
    // Seven products of (127 * 16383) >> 6 = 32510 sum to 227570, which wraps
    // to 30962; then (-128 * 16383) >> 6 = -32766 is added: -1804. Without the
    // wrap the sum would clamp to 32767 (32766 with bit 0 cleared).
    std::vector<uint32_t> out = take_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(left(out[0]), (-1804 * 127) >> 7);
}

TEST(DspEcho, VoicesFeedTheEchoBuffer) {
    fresh();
    looping_source();
    setup_voice(0, 0x00, 0x00, 0x7F);
    dsp_write(DSP_FLG, 0x00);
    dsp_write(DSP_ESA, 0x40);
    dsp_write(DSP_EDL, 1);
    dsp_write(DSP_EON, 1);
    key_on(1);
    run(10);
    int16_t written = (int16_t)(spc.ram[0x4000 + 9 * 4] | spc.ram[0x4000 + 9 * 4 + 1] << 8);
    EXPECT_NE(written, 0);
    EXPECT_EQ(written & 1, 0);
}

// ---- Ring ----

TEST(DspRing, DropsOldestWhenFull) {
    fresh();
    dsp_write(DSP_FLG, 0x00);
    dsp_write(DSP_ESA, 0x40);
    dsp_write(DSP_EDL, 0);
    dsp_write(DSP_MVOLL, 0);
    dsp_write(DSP_EVOLL, 127);
    dsp_write(0x7F, 64);
    std::vector<uint32_t> all;
    // Frame i carries value 2*i through the echo read path (C7 = 64 at unity).
    for (int i = 0; i < DSP_RING_FRAMES + 10; i++) {
        int v = (i % 1000) * 4;
        spc.ram[0x4000] = (uint8_t)v;
        spc.ram[0x4001] = (uint8_t)(v >> 8);
        dsp_sample();
    }
    EXPECT_EQ(dsp.ring_count, (size_t)DSP_RING_FRAMES);
    std::vector<uint32_t> out = take_all();
    ASSERT_EQ(out.size(), (size_t)DSP_RING_FRAMES);
    // The first 10 frames were dropped.
    EXPECT_EQ(left(out[0]), ((10 % 1000) * 2 * 127) >> 7);
    EXPECT_EQ(dsp_take_samples(out.data(), 1), 0u);
}

TEST(DspRegs, ResetStateAndKonWrites) {
    dsp_reset();
    EXPECT_EQ(dsp_read(DSP_FLG), 0xE0);
    EXPECT_EQ(dsp.noise, 0x4000);
    EXPECT_EQ(dsp.echo_length, 4);
    EXPECT_EQ(dsp_read(0x80 | DSP_FLG), 0xE0);  // addresses taken AND 0x7F
    dsp_write(DSP_KON, 0x01);
    dsp_write(DSP_KON, 0x80);
    EXPECT_EQ(dsp_read(DSP_KON), 0x80);
    EXPECT_EQ(dsp.kon_pending, 0x81);
}

}  // namespace
