// Audio capture end to end: a tone ROM played headless into a WAV file, the
// header and length checked, the tone's frequency measured from the samples.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wav_out.h"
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

// Stereo frames whose samples count up, so that any frame out of place shows.
std::vector<int16_t> counting_frames(size_t first, size_t count)
{
    std::vector<int16_t> v(2 * count);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (int16_t)(2 * first + i);
    return v;
}

// The file is a WAV header for exactly the whole frames that follow it, and
// those are the first `frames` counting frames.
void expect_recording(const std::string &path, size_t frames)
{
    std::vector<uint8_t> d = read_file(path);
    ASSERT_EQ(d.size(), 44 + 4 * frames);
    EXPECT_EQ(le32(d, 4), 36 + 4 * frames);
    EXPECT_EQ(le32(d, 40), 4 * frames);
    const std::vector<int16_t> want = counting_frames(0, frames);
    EXPECT_EQ(memcmp(d.data() + 44, want.data(), 4 * frames), 0);
}

TEST(WavHeader, StatesAtMostTheLargestSizeItsFieldsHold)
{
    struct Case {
        uint64_t frames;
        uint32_t riff, data;
    };
    const Case cases[] = {
        {0, 36, 0},
        {48000, 36 + 192000, 192000},
        {WAV_MAX_FRAMES, 0xFFFFFFFCu, 0xFFFFFFD8u},
        // past it (a 32-bit product would wrap to a short file)
        {WAV_MAX_FRAMES + 1, 0xFFFFFFFCu, 0xFFFFFFD8u},
        {1ull << 30, 0xFFFFFFFCu, 0xFFFFFFD8u},
        {1ull << 40, 0xFFFFFFFCu, 0xFFFFFFD8u},
    };
    for (const Case &c : cases) {
        uint8_t h[44];
        wav_header(h, c.frames);
        std::vector<uint8_t> d(h, h + 44);
        EXPECT_EQ(le32(d, 4), c.riff) << c.frames;
        EXPECT_EQ(le32(d, 40), c.data) << c.frames;
    }
}

// The capture with its limit lowered from the 4 GiB of a real header: it
// keeps the frames up to the limit, warns once and writes nothing more.
TEST(WavOut, StopsAtItsLimitWithOneWarning)
{
    TempDir t;
    const std::string path = t.file("out.wav");
    ASSERT_TRUE(wav_out_open(path.c_str(), 1000));
    testing::internal::CaptureStderr();
    for (size_t at = 0; at < 3000; at += 600)
        wav_out_append(counting_frames(at, 600).data(), 600);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wav_out_close());
    EXPECT_EQ(split_lines(err), std::vector<std::string>{"warning: " + path +
                                                         " reached 4044 bytes, the most a WAV header can state; "
                                                         "the capture stops here"});
    expect_recording(path, 1000);
}

// A write that fails part-way (here at a file-size limit that ends inside a
// frame) is reported once, the capture stops and the file is cut to the
// whole frames it holds with a header that says so; the close tells.
TEST(WavOut, AFailedWriteLeavesAValidRecordingOfWhatReachedTheFile)
{
    TempDir t;
    const std::string path = t.file("out.wav");
    // the child writes to the same descriptor
    testing::internal::CaptureStderr();
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none = {0, 0}, small = {44 + 4 * 1000 + 2, 44 + 4 * 1000 + 2};
        setrlimit(RLIMIT_CORE, &none);
        signals_ignore_file_size();
        setrlimit(RLIMIT_FSIZE, &small);
        if (!wav_out_open(path.c_str()))
            _exit(2);
        for (size_t at = 0; at < 3000; at += 600)
            wav_out_append(counting_frames(at, 600).data(), 600);
        _exit(wav_out_close() ? 3 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << ": " << err;
    EXPECT_EQ(split_lines(err), std::vector<std::string>{"cannot write " + path + ": File too large"});
    expect_recording(path, 1000);
}

// The whole program under a file-size limit (ulimit -f): the WAV reaches it
// within a few frames. The run is not killed by SIGXFSZ (status 153): it
// says which file could not be written and why, ends with status 1, and
// leaves the WAV valid and the hash log, which fits, whole.
TEST(WavCaptureLimit, FileSizeLimitIsReportedNotFatal)
{
    QD_POSIX_ONLY("a file-size limit (ulimit -f, SIGXFSZ)");
    TempDir t;
    const std::string args = " --dmg --interp --headless --unthrottled --no-save --frames 100 ";
    const std::string rom = shell_quote(test_rom("tone_square.gb"));
    const std::string full = t.file("full.wav"), wav = t.file("cut.wav"), log = t.file("hash.txt");
    RunResult unlimited = run_command(shell_quote(QD_BINARY) + args + "--wav " + shell_quote(full) + " " + rom);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    // 16 blocks of 512 bytes (or of 1024, as some shells count)
    RunResult r = run_command("ulimit -f 16 && exec " + shell_quote(QD_BINARY) + args + "--wav " + shell_quote(wav) +
                              " --hash-log " + shell_quote(log) + " " + rom);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + wav + ": File too large\n"), std::string::npos) << r.err;

    std::vector<uint8_t> d = read_file(wav), whole = read_file(full);
    ASSERT_GT(d.size(), 44u);
    EXPECT_EQ(d.size() % 4, 0u);
    EXPECT_EQ(le32(d, 4), d.size() - 8);
    EXPECT_EQ(le32(d, 40), d.size() - 44);
    ASSERT_LT(d.size(), whole.size());
    EXPECT_TRUE(std::equal(d.begin() + 44, d.end(), whole.begin() + 44)) << "the start of the full capture";
    EXPECT_EQ(split_lines(read_text(log)).size(), 100u);
}

} // namespace
