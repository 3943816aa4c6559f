// Audio capture end to end: a tone ROM played headless into a WAV file, the
// header and length checked, the tone's frequency measured from the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "test_util.h"

namespace {

uint32_t le32(const std::vector<uint8_t> &d, size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

// The strongest frequency (1 Hz steps) of one channel over the given frames.
double dominant_frequency(const std::vector<int16_t> &left, double rate)
{
    double best = 0, best_power = -1;
    for (int f = 50; f <= 4000; f++) {
        double w = 2 * M_PI * f / rate, re = 0, im = 0;
        for (size_t i = 0; i < left.size(); i++) {
            re += left[i] * cos(w * (double)i);
            im += left[i] * sin(w * (double)i);
        }
        double p = re * re + im * im;
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    return best;
}

struct ToneCase {
    const char *rom;
    double hz;
};

class WavCapture : public ::testing::TestWithParam<ToneCase> {};

TEST_P(WavCapture, SixHundredFramesOfTheProgrammedTone)
{
    const ToneCase &c = GetParam();
    TempDir t;
    std::string wav = t.file("out.wav");
    RunResult r = run_command("QD_DEBUG=1 " + shell_quote(QD_BINARY) + " --dmg --interp --headless --unthrottled --no-save --frames 600 "
                              "--wav " + shell_quote(wav) + " " + shell_quote(test_rom(c.rom)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> d = read_file(wav);
    ASSERT_GE(d.size(), 44u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(d, 24), 48000u);
    EXPECT_EQ(d[22], 2);
    EXPECT_EQ(d[34], 16);
    uint32_t bytes = le32(d, 40);
    EXPECT_EQ(d.size(), 44u + bytes);
    EXPECT_EQ(le32(d, 4), 36u + bytes);
    // every emulated cycle up to the 600th vertical blank, sampled at 48 kHz
    size_t at = r.err.find(" cycles=");
    ASSERT_NE(at, std::string::npos) << r.err;
    double cycles = std::stod(r.err.substr(at + 8));
    EXPECT_GT(cycles, 599.0 * 70224);
    EXPECT_NEAR(bytes / 4.0, cycles * 48000 / 4194304, 2.0);

    RunResult sox = run_command("sox --i " + shell_quote(wav));
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_NE(sox.out.find("48000"), std::string::npos) << sox.out;

    // half a second from the middle, past any start-up transient
    std::vector<int16_t> left;
    size_t frames = bytes / 4, start = frames / 2;
    for (size_t i = start; i < start + 24000 && i < frames; i++) {
        int16_t s;
        memcpy(&s, &d[44 + 4 * i], 2);
        left.push_back(s);
    }
    double f = dominant_frequency(left, 48000);
    EXPECT_NEAR(f, c.hz, c.hz * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Tones, WavCapture,
                         ::testing::Values(ToneCase{"tone_square.gb", 1024.0}, ToneCase{"tone_wave.gb", 512.0}),
                         [](const auto &info) {
                             std::string n = info.param.rom;
                             return n.substr(5, n.size() - 8); // "square", "wave"
                         });

} // namespace
