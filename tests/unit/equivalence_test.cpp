// Native code against the interpreter: every external and every project test
// ROM runs headless through the real program three times, on TinyCC's code,
// on the optimised code and with --interp, on the same random input; the
// per-frame hash logs must be equal line for line. One test per ROM, so ctest
// can run them in parallel. The native runs have their code from the first
// instruction (QD_NATIVE_FRAME=0, QD_OPTIMISE=wait): the switches at later
// frames are native_switch_test's. What they learn meanwhile (code reached
// through computed jumps) arrives as TinyCC's code at every 7th frame
// (QD_LEARN_EVERY), between two instructions of whatever runs then; the
// optimised run starts with what the first native run learned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct RomRun {
    std::string name; // test name
    std::string path;
    int frames;
};

// Long enough to get through the menus and test sequences; the suites that
// run for a minute of emulated time get all of it.
int frames_for(const std::string &path)
{
    if (path.find("/homebrew/") != std::string::npos)
        return 3000;
    if (path.find("cpu_instrs/cpu_instrs.gb") != std::string::npos)
        return 3600;
    return 900;
}

std::string test_name(const std::string &prefix, const fs::path &rel)
{
    std::string name = prefix;
    for (char c : rel.generic_string())
        name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

void add_roms(std::vector<RomRun> &out, const std::string &root, const std::string &prefix, bool recursive)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return;
    std::vector<fs::path> found;
    auto consider = [&](const fs::directory_entry &e) {
        if (e.is_regular_file() && e.path().extension() == ".gb")
            found.push_back(e.path());
    };
    if (recursive)
        for (const auto &e : fs::recursive_directory_iterator(root, ec))
            consider(e);
    else
        for (const auto &e : fs::directory_iterator(root, ec))
            consider(e);
    std::sort(found.begin(), found.end());
    for (const fs::path &p : found)
        out.push_back({test_name(prefix, fs::relative(p, root)), p.string(), frames_for(p.string())});
}

std::vector<RomRun> all_roms()
{
    std::vector<RomRun> roms;
    add_roms(roms, QD_TESTDATA, "", true);
    add_roms(roms, QD_TEST_ROM_DIR, "project_", false);
    return roms;
}

void PrintTo(const RomRun &r, std::ostream *os)
{
    *os << r.path << " (" << r.frames << " frames)";
}

// ROMs whose header asks for the Super Game Boy (0x146 = 0x03) run once
// more with it: packets, transfers and player IDs on both paths.
std::vector<RomRun> sgb_roms()
{
    std::vector<RomRun> out;
    for (RomRun r : all_roms()) {
        const std::vector<uint8_t> img = read_file(r.path);
        if (img.size() > 0x146 && img[0x146] == 0x03) {
            r.name = "sgb_" + r.name;
            out.push_back(r);
        }
    }
    return out;
}

class Equivalence : public ::testing::TestWithParam<RomRun> {};

TEST_P(Equivalence, HashLogsMatchTheInterpreter)
{
    const RomRun &rom = GetParam();
    TempDir t;
    const bool sgb = rom.name.rfind("sgb_", 0) == 0;
    const std::string common = std::string(sgb ? "" : " --dmg") + " --headless --unthrottled --no-save --frames " +
                               std::to_string(rom.frames) + " --input random:1 --hash-log ";
    const std::string program = "timeout 600 " + shell_quote(QD_BINARY);
    const std::string crc = "QD_LEARN_EVERY=7 QD_EXPECT_CRC32=" + crc_hex(rom.path) + " ";
    RunResult interp = run_command(program + " --interp" + common + shell_quote(t.file("interp.txt")) + " " +
                                   shell_quote(rom.path));
    std::vector<std::string> i = split_lines(read_text(t.file("interp.txt")));
    if (interp.status == 0) {
        EXPECT_EQ(i.size(), (size_t)rom.frames) << "the run reached its frame limit";
    }
    // The optimised code is built in the test's cache folder.
    const struct {
        const char *tier, *env, *compiled;
    } tiers[] = {{"tinycc", "QD_NATIVE_FRAME=0 ", "recompiled "}, {"optimised", "QD_OPTIMISE=wait ", "optimised "}};
    for (const auto &tier : tiers) {
        if (qd_test_wine() && std::string(tier.tier) == "optimised")
            continue; // built on Linux only: the Windows build stays on TinyCC's code
        SCOPED_TRACE(tier.tier);
        const std::string log = t.file(std::string(tier.tier) + ".txt");
        RunResult native = run_command(tier.env + crc + program + common + shell_quote(log) + " " +
                                       shell_quote(rom.path));
        EXPECT_TRUE(native.err.rfind(tier.compiled, 0) == 0 ||
                    native.err.find(std::string("\n") + tier.compiled) != std::string::npos)
            << "the native run compiled its code\n" << native.err;
        EXPECT_EQ(native.err.find("recompilation failed"), std::string::npos) << native.err;
        EXPECT_EQ(native.err.find("staying on TinyCC"), std::string::npos) << native.err;
        EXPECT_EQ(native.status, interp.status) << native.err << "\n---\n" << interp.err;
        std::vector<std::string> n = split_lines(read_text(log));
        size_t common_len = std::min(n.size(), i.size());
        size_t first = std::mismatch(n.begin(), n.begin() + (ptrdiff_t)common_len, i.begin()).first - n.begin();
        ASSERT_EQ(first, common_len) << "first difference at frame line " << first + 1 << ":\n  native " << n[first]
                                     << "\n  interp " << i[first];
        EXPECT_EQ(n.size(), i.size());
    }
}

// MBC1 maps bank 0 at 0x4000-0x7FFF when the bank number is a multiple of
// the bank count (here bank 8 of 8, through the upper bank bits). No code was
// translated for that window; it must run on the interpreter.
TEST(Equivalence, BankZeroInTheSwitchableWindow)
{
    TempDir t;
    std::vector<uint8_t> img(8 * 0x4000, 0x00);
    const uint8_t code[] = {0x3E, 0x01, 0xEA, 0x00, 0x40,  // ld a,1; ld ($4000),a
                            0x3E, 0x08, 0xEA, 0x00, 0x20,  // ld a,8; ld ($2000),a
                            0xC3, 0x50, 0x41};             // jp $4150 (bank 0's 0x0150)
    std::copy(code, code + sizeof code, img.begin() + 0x150);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::copy(entry, entry + 4, img.begin() + 0x100);
    img[0x147] = 0x01; // MBC1
    const std::string rom = t.file("bank0.gb");
    ASSERT_TRUE(write_file(rom, img));
    const std::string common = " --dmg --headless --unthrottled --no-save --frames 30 --hash-log ";
    const std::string program = "timeout 60 " + shell_quote(QD_BINARY);
    RunResult native = run_command("QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program + common +
                                   shell_quote(t.file("n.txt")) + " " + shell_quote(rom));
    RunResult interp = run_command(program + " --interp" + common + shell_quote(t.file("i.txt")) + " " +
                                   shell_quote(rom));
    EXPECT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(interp.status, 0) << interp.err;
    EXPECT_EQ(read_text(t.file("n.txt")), read_text(t.file("i.txt")));
}

// MBC1's mode 1 on a 1 MiB image maps bank 32 at 0x0000-0x3FFF: the
// instruction after the mode write comes from bank 32, whose code at the
// same address differs from bank 0's. The bank-0 translation must leave.
TEST(Equivalence, AnotherBankAtZeroInModeOne)
{
    TempDir t;
    std::vector<uint8_t> img(64 * 0x4000, 0x00);
    const uint8_t bank0[] = {0x3E, 0x01, 0xEA, 0x00, 0x40,  // ld a,1; ld ($4000),a
                             0x3E, 0x01, 0xEA, 0x00, 0x60,  // ld a,1; ld ($6000),a (mode 1)
                             0x3E, 0x11, 0xEA, 0x00, 0xC0,  // bank 0 goes on: ld a,$11; ld ($C000),a
                             0x18, 0xFE};                   // jr -2
    const uint8_t bank32[] = {0x3E, 0x77, 0xEA, 0x00, 0xC0, // bank 32 at $015A: ld a,$77; ld ($C000),a
                              0x18, 0xFE};
    std::copy(bank0, bank0 + sizeof bank0, img.begin() + 0x150);
    std::copy(bank32, bank32 + sizeof bank32, img.begin() + 32 * 0x4000 + 0x15A);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::copy(entry, entry + 4, img.begin() + 0x100);
    img[0x147] = 0x01; // MBC1
    const std::string rom = t.file("mode1.gb");
    ASSERT_TRUE(write_file(rom, img));
    const std::string common = " --dmg --headless --unthrottled --no-save --frames 5 --hash-log ";
    const std::string program = "QD_RAMLOG=C000-C000 timeout 60 " + shell_quote(QD_BINARY);
    RunResult native = run_command("QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program + common +
                                   shell_quote(t.file("n.txt")) + " " + shell_quote(rom));
    RunResult interp = run_command(program + " --interp" + common + shell_quote(t.file("i.txt")) + " " +
                                   shell_quote(rom));
    EXPECT_EQ(native.status, 0) << native.err;
    EXPECT_NE(interp.err.find("ram 5 77"), std::string::npos) << interp.err;
    EXPECT_NE(native.err.find("ram 5 77"), std::string::npos) << native.err;
    EXPECT_EQ(read_text(t.file("n.txt")), read_text(t.file("i.txt")));
}

// Stronger than the hashes: the instruction trace (registers before every
// instruction, every write, every work and high RAM read) must be the same
// line for line on either tier of native code, so no access may move, vanish
// or change order. Tracing starts at a frame, under native code that is
// running.
TEST(Equivalence, TracesMatchTheInterpreter)
{
    const char *const roms[] = {"homebrew/corrib75/corrib75.gb", "blargg/cpu_instrs/individual/02-interrupts.gb"};
    for (const char *rel : roms) {
        const std::string rom = testdata(rel);
        if (!fs::exists(rom))
            continue;
        TempDir t;
        const std::string common = " --dmg --headless --unthrottled --no-save --frames 130 --input random:3 ";
        const std::string program = "timeout 120 " + shell_quote(QD_BINARY);
        RunResult interp = run_command("QD_TRACE_FROM=120 QD_TRACE=" + shell_quote(t.file("i.txt")) + " " + program +
                                       " --interp" + common + shell_quote(rom));
        ASSERT_EQ(interp.status, 0) << interp.err;
        std::vector<std::string> i = split_lines(read_text(t.file("i.txt")));
        ASSERT_GT(i.size(), 1000u) << rel;
        for (const char *tier : {"off", "wait"}) {
            SCOPED_TRACE(std::string(rel) + ", QD_OPTIMISE=" + tier);
            const std::string trace = t.file(std::string(tier) + ".txt");
            RunResult native = run_command("QD_OPTIMISE=" + std::string(tier) + " QD_TRACE_FROM=120 QD_TRACE=" +
                                           shell_quote(trace) + " QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program +
                                           common + shell_quote(rom));
            ASSERT_EQ(native.status, 0) << native.err;
            std::vector<std::string> n = split_lines(read_text(trace));
            size_t common_len = std::min(n.size(), i.size());
            size_t first = std::mismatch(n.begin(), n.begin() + (ptrdiff_t)common_len, i.begin()).first - n.begin();
            ASSERT_EQ(first, common_len) << "trace line " << first + 1 << ":\n  native " << n[first]
                                         << "\n  interp " << i[first];
            EXPECT_EQ(n.size(), i.size());
        }
    }
}

// The sound unit places its output samples inside merged ticks and runs on
// its own only at the samples it cannot place: on all paths, with every
// unit stepped at every tick (QD_PLAIN_TICKS) or not, and with or without
// samples, the hash logs and the WAV bytes must be the same. The rows add host writes at frames (pokes of
// IE, IF and the bank register, cheats on RAM and on code bytes) to the ROM
// that raises interrupts every way.
struct SampleRun {
    const char *name;
    std::string rom;
    const char *env;
    const char *args;
};

std::vector<SampleRun> sample_runs()
{
    return {
        {"irq_mix_host_writes", test_rom("irq_mix.gb"),
         "QD_POKE='100:FFFF=0F;150:FF0F=1F;200:FFFF=00;220:FF0F=04,FFFF=0D;260:2000=02' ",
         "--cheat 010FFFFF --cheat 051-F0E --cheat 078-0BB"},
        {"tone_wave", test_rom("tone_wave.gb"), "", ""},
        {"halt", test_rom("halt.gb"), "", ""},
        // the timer's request is still pending when it overflows again
        {"irq_in_runs", test_rom("irq_in_runs.gb"), "", ""},
        {"spin_wait", test_rom("spin_wait.gb"), "", ""},
        {"dmg_sound", testdata("blargg/dmg_sound/dmg_sound.gb"), "", ""},
        {"tobutobugirl", testdata("homebrew/tobutobugirl/tobutobugirl.gb"), "", ""},
        {"corrib75", testdata("homebrew/corrib75/corrib75.gb"), "", ""},
    };
}

void PrintTo(const SampleRun &r, std::ostream *os)
{
    *os << r.rom;
}

class SamplesChangeNothing : public ::testing::TestWithParam<SampleRun> {};

TEST_P(SamplesChangeNothing, OnEitherPathPlainOrNot)
{
    const SampleRun &run = GetParam();
    if (!fs::exists(run.rom))
        GTEST_SKIP() << run.rom;
    TempDir t;
    struct Config {
        const char *id;
        bool interp, plain, wav;
        const char *tier; // QD_OPTIMISE
    };
    const Config configs[] = {{"native", false, false, true, "off"},       {"native_plain", false, true, true, "off"},
                              {"interp", true, false, true, "off"},        {"interp_plain", true, true, true, "off"},
                              {"native_nowav", false, false, false, "off"}, {"optimised", false, false, true, "wait"},
                              {"optimised_nowav", false, false, false, "wait"}};
    std::string hash0, wav0;
    for (const Config &c : configs) {
        const std::string hash = t.file(std::string(c.id) + ".txt"), wav = t.file(std::string(c.id) + ".wav");
        std::string cmd = std::string(run.env) + (c.plain ? "QD_PLAIN_TICKS=1 " : "") + "QD_OPTIMISE=" + c.tier +
                          " QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(run.rom) + " timeout 120 " +
                          shell_quote(QD_BINARY) +
                          (c.interp ? " --interp" : "") +
                          " --dmg --headless --unthrottled --no-save --frames 600 --input random:5 " + run.args +
                          " --hash-log " + shell_quote(hash) + (c.wav ? " --wav " + shell_quote(wav) : "") + " " +
                          shell_quote(run.rom);
        RunResult r = run_command(cmd);
        ASSERT_EQ(r.status, 0) << c.id << "\n" << r.err;
        const std::string h = read_text(hash);
        ASSERT_EQ(std::count(h.begin(), h.end(), '\n'), 600) << c.id;
        if (hash0.empty()) {
            hash0 = h;
            wav0 = read_text(wav);
            ASSERT_GT(wav0.size(), 44u);
            continue;
        }
        EXPECT_TRUE(h == hash0) << c.id << ": the hash log differs from the native run's";
        if (c.wav) {
            EXPECT_TRUE(read_text(wav) == wav0) << c.id << ": the WAV bytes differ from the native run's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, SamplesChangeNothing, ::testing::ValuesIn(sample_runs()),
                         [](const ::testing::TestParamInfo<SampleRun> &info) { return info.param.name; });

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Equivalence);
INSTANTIATE_TEST_SUITE_P(Roms, Equivalence, ::testing::ValuesIn(all_roms()),
                         [](const ::testing::TestParamInfo<RomRun> &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SgbRoms, Equivalence, ::testing::ValuesIn(sgb_roms()),
                         [](const ::testing::TestParamInfo<RomRun> &info) { return info.param.name; });

} // namespace
