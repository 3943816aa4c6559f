// SGB sound with the synthetic "BIOS" of sgb_bios.h. Proves the structural search, the upload, the port handshake, test
// injection, the port log, SOU_TRN and the mixing into the host stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apu.h"
#include "sgb/dsp.h"
#include "gb.h"
#include "sgb/sgb.h"
#include "sgb/sgb_sound.h"
#include "sgb_bios.h"
#include "sgb_support.h"
#include "sgb/spc700.h"
#include "test_util.h"

namespace {

using namespace sgbtest;

class SgbSound : public ::testing::Test {
protected:
    void SetUp() override {
        sgb_sound_reset();
        spc.flat_bus = false;
        gb.frame_count = 0;
        apu_init(48000);
        ASSERT_EQ(apu_sample_rate(), 48000);
        unsetenv("QD_SGB_SOUND");
        unsetenv("QD_SPC_LOG");
    }
    void TearDown() override {
        unsetenv("QD_SGB_SOUND");
        unsetenv("QD_SPC_LOG");
        sgb_sound_reset();
    }
    bool load(const Bios &b) {
        path = dir.file("sgb.bin");
        EXPECT_TRUE(write_file(path, b.img));
        return sgb_sound_init(path.c_str());
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) {
            sgb_sound_frame();
            gb.frame_count++;
        }
    }
    void command(uint8_t b1, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0) {
        const uint8_t packet[16] = {0x08 << 3 | 1, b1, b2, b3, b4};
        sgb_sound_command(packet);
    }
    TempDir dir;
    std::string path;
};

TEST_F(SgbSound, StructuralSearchFindsBothStreams) {
    Bios b = build_bios();
    size_t off = 0;
    ASSERT_TRUE(sgb_find_driver(b.img.data(), b.img.size(), &off));
    EXPECT_EQ(off, b.driver_at);
    ASSERT_TRUE(sgb_find_second_stream(b.img.data(), b.img.size(), &off));
    EXPECT_EQ(off, b.second_at);
    Bios none = build_bios(true, false);
    EXPECT_FALSE(sgb_find_second_stream(none.img.data(), none.img.size(), &off));
}

TEST_F(SgbSound, InitUploadsDriverAndSecondStream) {
    std::memset(spc.ram, 0xCC, sizeof spc.ram);
    Bios b = build_bios();
    ASSERT_TRUE(load(b));
    EXPECT_TRUE(sgb_sound_enabled());
    EXPECT_TRUE(sgb_bios_valid(path.c_str()));
    Bytes prog = driver_program();
    EXPECT_EQ(0, std::memcmp(spc.ram + 0x0400, prog.data(), prog.size()));
    EXPECT_EQ(spc.ram[0x0901], 0x77);
    EXPECT_EQ(spc.ram[0x2000], 0xA5);
    EXPECT_EQ(0, std::memcmp(spc.ram + 0x2B00, MARKER, 8));  // second stream over block B
    EXPECT_EQ(spc.ram[0x0000], 0);                            // all 64 KB cleared first
    EXPECT_EQ(spc.ram[0xFFFF], 0);
    EXPECT_EQ(spc.pc, 0x0400);
    EXPECT_EQ(spc.sp, 0xEF);
    EXPECT_EQ(dsp_read(DSP_FLG), 0xE0);
}

TEST_F(SgbSound, NoDriverIsReported) {
    Bytes junk(4096, 0x11);
    path = dir.file("nodriver.bin");
    ASSERT_TRUE(write_file(path, junk));
    EXPECT_FALSE(sgb_bios_valid(path.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sgb_sound_init(path.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, path + ": no SGB sound driver found - SNES sound disabled\n");
    EXPECT_FALSE(sgb_sound_enabled());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sgb_sound_init(dir.file("missing.bin").c_str()));  // silent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SgbSound, DisabledEntryPointsDoNothing) {
    spc.pc = 0x1234;
    spc.ram[0x3000] = 0;
    frames(3);
    EXPECT_EQ(spc.pc, 0x1234);
    const uint8_t block_data[8] = {4, 0, 0, 0x30, 1, 2, 3, 4};
    sgb_sound_transfer(block_data, sizeof block_data);
    EXPECT_NE(spc.ram[0x3000], 1);
    int16_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sgb_sound_mix(buf, 4, 48000);
    EXPECT_EQ(buf[7], 8);
}

TEST_F(SgbSound, SoundRequestMakesSoundThroughTheMix) {
    ASSERT_TRUE(load(build_bios()));
    std::vector<int16_t> buf(2 * 804);
    // A few quiet frames first: the driver runs and echoes, nothing is keyed.
    for (int f = 0; f < 5; f++) {
        frames(1);
        std::fill(buf.begin(), buf.end(), 0);
        sgb_sound_mix(buf.data(), 804, 48000);
        for (int16_t s : buf) ASSERT_EQ(s, 0);
    }
    EXPECT_FALSE(dsp.voice[0].active);
    command(0x05, 0x00, 0x00, 0x00);
    frames(1);  // handshake accepted: port 1 = 5 goes out, the driver keys on
    EXPECT_EQ(spc.port_in[1], 0x05);
    EXPECT_EQ(spc_read_port(1), 0x05);  // echoed
    EXPECT_TRUE(dsp.voice[0].active);
    int peak = 0;
    for (int f = 0; f < 3; f++) {
        std::fill(buf.begin(), buf.end(), 0);
        sgb_sound_mix(buf.data(), 804, 48000);
        for (int16_t s : buf) peak = std::max(peak, std::abs((int)s));
        frames(1);
    }
    EXPECT_GT(peak, 1000);
    // The same request again after port 1 fell back to 0 keys on again.
    EXPECT_EQ(spc.port_in[1], 0);
}

TEST_F(SgbSound, PendingPortsFallBackAfterSend) {
    ASSERT_TRUE(load(build_bios()));
    frames(2);
    command(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(sgb_snd.pending[0], 0x44);
    EXPECT_EQ(sgb_snd.pending[1], 0x11);
    frames(1);
    EXPECT_EQ(spc.port_in[0], 0x44);
    EXPECT_EQ(spc.port_in[1], 0x11);
    EXPECT_EQ(spc.port_in[2], 0x22);
    EXPECT_EQ(spc.port_in[3], 0x33);
    frames(1);  // echoed: the next send has zeros on 0-2, port 3 repeats
    EXPECT_EQ(spc.port_in[0], 0);
    EXPECT_EQ(spc.port_in[1], 0);
    EXPECT_EQ(spc.port_in[2], 0);
    EXPECT_EQ(spc.port_in[3], 0x33);
}

TEST_F(SgbSound, TwoCommandsInOneFrameSendTheLater) {
    ASSERT_TRUE(load(build_bios()));
    frames(2);
    command(0x01);
    command(0x02);
    frames(1);
    EXPECT_EQ(spc.port_in[1], 0x02);
}

TEST_F(SgbSound, UnechoedValuesAreSentAfter128Frames) {
    ASSERT_TRUE(load(build_bios(false)));  // this driver never writes the ports
    command(0x07);
    frames(1);  // sent = out = 0 at first: accepted at once
    EXPECT_EQ(spc.port_in[1], 0x07);
    command(0x09);
    for (int i = 1; i <= 128; i++) {
        frames(1);
        ASSERT_EQ(sgb_snd.retries, i);
        ASSERT_EQ(spc.port_in[1], 0x07);  // the values sent are written again
    }
    frames(1);
    EXPECT_EQ(sgb_snd.retries, 0);
    EXPECT_EQ(spc.port_in[1], 0x09);
}

TEST_F(SgbSound, InjectionFromEnvironment) {
    ASSERT_TRUE(load(build_bios()));
    setenv("QD_SGB_SOUND", "3:2,0,0,0;120:1,0,0,0;130:zz;140:4,0,0,0", 1);
    gb.frame_count = 100;
    frames(20);  // frames 100-119
    EXPECT_EQ(spc.port_in[1], 0);
    sgb_sound_frame();  // frame 120
    EXPECT_EQ(spc.port_in[1], 1);
    EXPECT_TRUE(dsp.voice[0].active || dsp.voice[0].kon_delay > 0);
    gb.frame_count = 140;  // after the malformed entry: never applied
    frames(3);
    EXPECT_EQ(sgb_snd.sent[1], 0);
}

TEST_F(SgbSound, PortLog) {
    ASSERT_TRUE(load(build_bios()));
    setenv("QD_SPC_LOG", "1", 1);
    gb.frame_count = 7;
    testing::internal::CaptureStderr();
    frames(1);  // pair (0, 0) equals the zero "last logged" pair: nothing
    command(0x05, 0, 0, 0x0A);
    frames(3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "spc frame 8: in 0A 05 00 00  out 00 00 00 00\n"
              "spc frame 9: in 00 00 00 00  out 0A 05 00 00\n"
              "spc frame 10: in 00 00 00 00  out 00 00 00 00\n");
}

TEST_F(SgbSound, PortLogMarksRetries) {
    ASSERT_TRUE(load(build_bios(false)));
    setenv("QD_SPC_LOG", "1", 1);
    testing::internal::CaptureStderr();
    command(0x05);
    frames(3);
    std::string err = testing::internal::GetCapturedStderr();
    // Frame 0 sends; the driver then shows 0xEE on port 3 without echoing,
    // so frame 1 logs the new pair while retrying; frame 2's pair is the same.
    EXPECT_EQ(err,
              "spc frame 0: in 00 05 00 00  out 00 00 00 00\n"
              "spc frame 1: in 00 05 00 00  out 00 00 00 EE (retrying)\n");
}

TEST_F(SgbSound, NoAudioOutputNoSound) {
    ASSERT_TRUE(load(build_bios()));
    apu_init(0);
    command(0x05);
    frames(10);
    EXPECT_EQ(spc.pc, 0x0400);  // the SPC700 did not run
    EXPECT_EQ(spc.port_in[1], 0);
    apu_init(48000);
}

TEST_F(SgbSound, CyclesPerFrame) {
    ASSERT_TRUE(load(build_bios()));
    size_t produced = 0;
    uint32_t tmp[4096];
    for (int f = 0; f < 32; f++) {
        frames(1);
        produced += dsp_take_samples(tmp, 4096);
    }
    // 32 frames = 548625 cycles exactly = 17144.5 DSP frames, plus at most one
    // instruction of overshoot per frame (and a divider remainder from before).
    EXPECT_GE(produced, 17144u);
    EXPECT_LE(produced, 17144u + 12);
    EXPECT_DOUBLE_EQ(sgb_snd.cycle_remainder, 0.0);
}

TEST_F(SgbSound, TransferUploadsAndJumps) {
    ASSERT_TRUE(load(build_bios()));
    Bytes d;
    block(d, 0x3000, Bytes{0xE8, 0x42, 0xC4, 0x10, 0xFF});  // MOV A,#$42 ; MOV $10,A ; STOP
    block(d, 0xFFFE, Bytes{0xAA, 0xBB, 0xCC});            // wraps to 0x0000
    terminator(d, 0x3000);
    d.resize(4096, 0);
    spc.a = 9;
    sgb_sound_transfer(d.data(), d.size());
    EXPECT_EQ(spc.pc, 0x3000);
    EXPECT_EQ(spc.a, 0);  // spc_reset first
    EXPECT_EQ(spc.ram[0xFFFE], 0xAA);
    EXPECT_EQ(spc.ram[0xFFFF], 0xBB);
    EXPECT_EQ(spc.ram[0x0000], 0xCC);
    frames(1);
    EXPECT_EQ(spc.ram[0x10], 0x42);
    EXPECT_TRUE(spc.halted);
}

TEST_F(SgbSound, TransferStopsAtBlockPastTheEnd) {
    ASSERT_TRUE(load(build_bios()));
    Bytes d;
    block(d, 0x3000, Bytes{1, 2, 3});
    put16(d, 100);  // claims 100 bytes, only a few follow
    put16(d, 0x4000);
    d.insert(d.end(), {9, 9, 9});
    spc.ram[0x4000] = 0x77;
    sgb_sound_transfer(d.data(), d.size());
    EXPECT_EQ(spc.ram[0x3002], 3);
    EXPECT_EQ(spc.ram[0x4000], 0x77);
    EXPECT_EQ(spc.pc, 0x0400);  // no terminator: left at the reset address
}

TEST_F(SgbSound, MixInterpolatesAtHalfAmplitude) {
    ASSERT_TRUE(load(build_bios()));
    dsp.ring_read = dsp.ring_write = dsp.ring_count = 0;
    const int16_t vals[4] = {3000, -6000, 12000, 600};
    for (int16_t v : vals) {
        dsp.ring[dsp.ring_write++] = (uint16_t)v | (uint32_t)(uint16_t)(-v) << 16;
        dsp.ring_count++;
    }
    std::vector<int16_t> buf(2 * 9, 100);
    sgb_sound_mix(buf.data(), 9, 48000);
    // Replay the rule: step 2/3, take frames while the phase passes 1.
    double phase = 0, prev = 0, cur = 0;
    size_t next = 0;
    for (int f = 0; f < 9; f++) {
        phase += 32000.0 / 48000;
        while (phase >= 1) {
            phase -= 1;
            prev = cur;
            if (next < 4) cur = vals[next++];
        }
        double v = prev + (cur - prev) * phase;
        EXPECT_EQ(buf[2 * f], 100 + (int)(v * 0.5)) << f;
        EXPECT_EQ(buf[2 * f + 1], 100 + (int)(-v * 0.5)) << f;
    }
    EXPECT_EQ(dsp.ring_count, 0u);
    // Empty ring: the last frame is held.
    std::vector<int16_t> more(2 * 3, 0);
    sgb_sound_mix(more.data(), 3, 48000);
    EXPECT_EQ(more[4], 300);
}

TEST_F(SgbSound, MixClampsAndIgnoresRatesBelowOne) {
    ASSERT_TRUE(load(build_bios()));
    dsp.ring_read = dsp.ring_write = dsp.ring_count = 0;
    for (int i = 0; i < 4; i++) {
        dsp.ring[dsp.ring_write++] = 30000u | (uint32_t)(uint16_t)-30000 << 16;
        dsp.ring_count++;
    }
    int16_t buf[2 * 3] = {32000, -32000, 32000, -32000, 32000, -32000};
    sgb_sound_mix(buf, 3, 0);
    EXPECT_EQ(buf[0], 32000);
    sgb_sound_mix(buf, 0, 48000);
    EXPECT_EQ(buf[0], 32000);
    sgb_sound_mix(buf, 3, 32000);  // step 1: frame f plays frame f - 1
    EXPECT_EQ(buf[0], 32000);      // previous frame was 0
    EXPECT_EQ(buf[2], 32767);
    EXPECT_EQ(buf[3], -32768);
    // Half way between two different frames, a rate below 1 neither takes
    // frames nor moves the phase, so it adds nothing.
    dsp.ring_read = dsp.ring_write = dsp.ring_count = 0;
    for (uint32_t v : {1000u, 3000u}) {
        dsp.ring[dsp.ring_write++] = v | v << 16;
        dsp.ring_count++;
    }
    int16_t one[2] = {};
    sgb_sound_mix(one, 1, 32000);
    sgb_sound_mix(one, 1, 64000);
    for (int rate : {0, -1, -48000}) {
        int16_t quiet[2 * 3] = {};
        sgb_sound_mix(quiet, 3, rate);
        for (int16_t v : quiet) EXPECT_EQ(v, 0) << rate;
    }
    EXPECT_EQ(dsp.ring_count, 1u);
    sgb_sound_mix(one, 1, 64000);  // the phase went on from where it was
    EXPECT_EQ(dsp.ring_count, 0u);
}

// The game's side: SOUND and SOU_TRN arrive as packets on P1 and reach the
// driver through sgb_frame, SOU_TRN with its block taken from VRAM.
TEST_F(SgbSound, PacketsOnP1ReachTheDriver) {
    ASSERT_TRUE(load(build_bios()));
    const uint8_t saved_lcdc = gb.io[IO_LCDC];
    uint8_t saved_vram[sizeof gb.vram];
    std::memcpy(saved_vram, gb.vram, sizeof gb.vram);
    sgb_reset();
    // Each frame as the host runs it: the frame's work, then its audio.
    std::vector<int16_t> buf(2 * 804);
    auto frame = [&] {
        sgb_frame();
        std::fill(buf.begin(), buf.end(), 0);
        sgb_sound_mix(buf.data(), 804, 48000);
        int peak = 0;
        for (int16_t v : buf) peak = std::max(peak, std::abs((int)v));
        return peak;
    };
    for (int f = 0; f < 3; f++) EXPECT_EQ(frame(), 0);
    EXPECT_FALSE(dsp.voice[0].active);
    sgbtest::send_command(sgbtest::command(SGB_SOUND, {0x05, 0x00, 0x00, 0x00}));
    int peak = frame();
    EXPECT_EQ(spc.port_in[1], 0x05);
    EXPECT_TRUE(dsp.voice[0].active);
    for (int f = 0; f < 2; f++) peak = std::max(peak, frame());
    EXPECT_GT(peak, 1000);

    // SOU_TRN: screen cell i shows tile i, tiles at 0x8000, so the block is
    // the first 4 KiB of VRAM.
    Bytes d;
    block(d, 0x3000, Bytes{0xE8, 0x42, 0xC4, 0x10, 0xFF});  // MOV A,#$42 ; MOV $10,A ; STOP
    terminator(d, 0x3000);
    d.resize(4096, 0);
    std::memcpy(gb.vram, d.data(), 4096);
    for (int i = 0; i < 256; i++) gb.vram[0x1800 + i / 20 * 32 + i % 20] = (uint8_t)i;
    gb.io[IO_LCDC] = 0x91;
    sgbtest::send_command(sgbtest::command(SGB_SOU_TRN, {}));
    sgb_frame();
    EXPECT_EQ(spc.pc, 0x3000);
    sgb_frame();
    EXPECT_EQ(spc.ram[0x10], 0x42);
    EXPECT_TRUE(spc.halted);

    gb.io[IO_LCDC] = saved_lcdc;
    std::memcpy(gb.vram, saved_vram, sizeof gb.vram);
    sgb_reset();
}

// The whole program: the project ROM sgb_screen sends SOUND (effect 5 on
// port 1) at frame 20; with the synthetic BIOS given, the driver sees it and
// its tone reaches the WAV capture, which is quiet before.
TEST_F(SgbSound, GameSoundPacketsPlayThroughTheProgram) {
    const std::string bios = dir.file("bios.bin"), wav = dir.file("out.wav");
    ASSERT_TRUE(write_file(bios, build_bios().img));
    const std::string rom = test_rom("sgb_screen.gb");
    RunResult r = run_command("QD_SPC_LOG=1 " + shell_quote(QD_BINARY) +
                              " --interp --headless --unthrottled --no-save --frames 40 --sgb-bios " + shell_quote(bios) +
                              " --wav " + shell_quote(wav) + " " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("spc frame 21: in 00 05 00 00"), std::string::npos) << r.err;
    const Bytes w = read_file(wav);
    ASSERT_GT(w.size(), 44u + 40 * 800 * 4);
    auto peak = [&](int first_frame, int last_frame) {
        int p = 0;
        for (size_t i = 44 + (size_t)first_frame * 800 * 4; i + 1 < 44 + (size_t)last_frame * 800 * 4; i += 2)
            p = std::max(p, std::abs((int)(int16_t)(w[i] | w[i + 1] << 8)));
        return p;
    };
    EXPECT_LT(peak(1, 19), 100) << "quiet before the SOUND packet";
    EXPECT_GT(peak(22, 39), 1000);
}

}  // namespace
