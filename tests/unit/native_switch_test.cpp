// The start-up compilation runs beside the game, which starts on the
// interpreter and switches to native code at a frame. Both paths are exact,
// so the moment of the switch must not show: QD_NATIVE_FRAME forces it to
// chosen frames (around host writes, cheats on code bytes and interrupts),
// and every run must give the interpreter's hash log, WAV bytes and last
// picture. The fallback logs show that the switch happened where asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct SwitchRun {
    const char *name;
    std::string rom;
    const char *env;  // host writes at frames
    const char *args; // cheats
    int frames;
};

std::vector<SwitchRun> switch_runs()
{
    return {
        {"irq_mix_host_writes", test_rom("irq_mix.gb"),
         "QD_POKE='100:FFFF=0F;150:FF0F=1F;200:FFFF=00;220:FF0F=04,FFFF=0D;260:2000=02' ",
         "--cheat 010FFFFF --cheat 051-F0E --cheat 078-0BB", 300},
        {"corrib75", testdata("homebrew/corrib75/corrib75.gb"), "", "", 300},
        {"interrupts", testdata("blargg/cpu_instrs/individual/02-interrupts.gb"), "", "", 300},
    };
}

void PrintTo(const SwitchRun &r, std::ostream *os)
{
    *os << r.rom;
}

std::set<std::string> lines_of(const std::string &text)
{
    const std::vector<std::string> lines = split_lines(text);
    return std::set<std::string>(lines.begin(), lines.end());
}

class NativeSwitch : public ::testing::TestWithParam<SwitchRun> {};

TEST_P(NativeSwitch, TheMomentChangesNoOutput)
{
    const SwitchRun &run = GetParam();
    if (!fs::exists(run.rom))
        GTEST_SKIP() << run.rom;
    TempDir t;
    struct Output {
        std::string hash, wav, shot, fallback;
    };
    // "" = the interpreter; "-" = native as soon as the worker is done
    auto play = [&](const std::string &id, const std::string &frame, bool log) {
        const std::string base = t.file(id);
        // learned code would come at other moments in each run: the
        // fallback logs could not be compared (the learned entries' tests move
        // those moments)
        std::string cmd = std::string(run.env) + "QD_LEARN_EVERY=0 QD_EXPECT_CRC32=" + crc_hex(run.rom) + " ";
        if (frame != "-" && !frame.empty())
            cmd += "QD_NATIVE_FRAME=" + frame + " ";
        cmd += "timeout 120 " + shell_quote(QD_BINARY) + (frame.empty() ? " --interp" : "") +
               " --dmg --headless --unthrottled --no-save --frames " + std::to_string(run.frames) +
               " --input random:4 " + run.args + " --hash-log " + shell_quote(base + ".txt") + " --wav " +
               shell_quote(base + ".wav") + " --screenshot " + shell_quote(base + ".ppm") +
               (log ? " --log-fallback " + shell_quote(base + ".log") : "") + " " + shell_quote(run.rom);
        RunResult r = run_command(cmd);
        EXPECT_EQ(r.status, 0) << id << "\n" << r.err;
        if (!frame.empty()) {
            EXPECT_NE(r.err.find("recompiled "), std::string::npos) << id << "\n" << r.err;
        }
        return Output{read_text(base + ".txt"), read_text(base + ".wav"), read_text(base + ".ppm"),
                      log ? read_text(base + ".log") : ""};
    };

    const Output want = play("interp", "", false);
    ASSERT_EQ(std::count(want.hash.begin(), want.hash.end(), '\n'), run.frames);
    ASSERT_GT(want.wav.size(), 44u);
    ASSERT_FALSE(want.shot.empty());

    std::set<std::string> before;     // addresses interpreted with the previous, earlier switch
    std::set<std::string> from_start; // with native code from the first instruction
    for (const char *frame : {"0", "1", "2", "37", "100", "151", "299", "-"}) {
        SCOPED_TRACE(std::string("switch at frame ") + frame);
        const bool log = std::string(frame) != "-";
        const Output got = play(std::string("native_") + (log ? frame : "async"), frame, log);
        EXPECT_TRUE(got.hash == want.hash) << "the hash log differs";
        EXPECT_TRUE(got.wav == want.wav) << "the WAV bytes differ";
        EXPECT_TRUE(got.shot == want.shot) << "the last picture differs";
        if (!log)
            continue;
        const std::set<std::string> interpreted = lines_of(got.fallback);
        EXPECT_TRUE(std::includes(interpreted.begin(), interpreted.end(), before.begin(), before.end()))
            << "a later switch interprets at least what an earlier one did";
        if (std::string(frame) == "0")
            from_start = interpreted;
        before = interpreted;
    }
    EXPECT_GT(before.size(), from_start.size()) << "the frames before a late switch ran on the interpreter";
}

// The optimised code takes over from TinyCC's at a frame, between two
// instructions, as TinyCC's takes over from the interpreter.
TEST_P(NativeSwitch, TheOptimisedCodeTakesOverUnseen)
{
    const SwitchRun &run = GetParam();
    if (!fs::exists(run.rom))
        GTEST_SKIP() << run.rom;
    TempDir t;
    auto play = [&](const std::string &id, const std::string &env, const char *path) {
        const std::string base = t.file(id);
        RunResult r = run_command(std::string(run.env) + env + "QD_EXPECT_CRC32=" + crc_hex(run.rom) + " timeout 300 " +
                                  shell_quote(QD_BINARY) + path + " --dmg --headless --unthrottled --no-save --frames " +
                                  std::to_string(run.frames) + " --input random:4 " + run.args + " --hash-log " +
                                  shell_quote(base + ".txt") + " --wav " + shell_quote(base + ".wav") +
                                  " --screenshot " + shell_quote(base + ".ppm") + " " + shell_quote(run.rom));
        EXPECT_EQ(r.status, 0) << id << "\n" << r.err;
        return std::vector<std::string>{r.err, read_text(base + ".txt"), read_text(base + ".wav"),
                                        read_text(base + ".ppm")};
    };
    const std::vector<std::string> want = play("interp", "", " --interp");
    for (const char *frame : {"1", "37", "151", "299"}) {
        SCOPED_TRACE(std::string("optimised code at frame ") + frame);
        const std::vector<std::string> got =
            play(std::string("optimised_") + frame, std::string("QD_NATIVE_FRAME=0 QD_OPTIMISE=") + frame + " ", "");
        EXPECT_NE(got[0].find("optimised "), std::string::npos) << got[0];
        EXPECT_TRUE(got[1] == want[1]) << "the hash log differs";
        EXPECT_TRUE(got[2] == want[2]) << "the WAV bytes differ";
        EXPECT_TRUE(got[3] == want[3]) << "the last picture differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, NativeSwitch, ::testing::ValuesIn(switch_runs()),
                         [](const ::testing::TestParamInfo<SwitchRun> &info) { return info.param.name; });

// A run that ends while the start-up compilation is still going waits for
// the worker and exits: joined from an exit handler instead, it never came
// back on Windows. The timeout only catches a hang.
TEST(NativeStartup, ARunEndingBeforeTheCodeIsReadyExits)
{
    const struct {
        std::string rom;
        int frames;
    } cases[] = {{test_rom("silent.gb"), 2}, {testdata("homebrew/corrib75/corrib75.gb"), 2},
                 {testdata("homebrew/corrib75/corrib75.gb"), 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rom + ", " + std::to_string(c.frames) + " frames");
        if (!fs::exists(c.rom))
            continue;
        TempDir t;
        RunResult r = run_command("QD_EXPECT_CRC32=" + crc_hex(c.rom) + " timeout 60 " + shell_quote(QD_BINARY) +
                                  " --dmg --headless --unthrottled --no-save --frames " + std::to_string(c.frames) +
                                  " --hash-log " + shell_quote(t.file("hash.txt")) + " " + shell_quote(c.rom));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(split_lines(read_text(t.file("hash.txt"))).size(), (size_t)c.frames);
    }
}

} // namespace
