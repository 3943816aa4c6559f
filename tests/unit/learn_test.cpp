// Learned code entries: what the run loop notes, the file in the cache folder
// (read back only for its valid lines), native code that arrives while the
// game runs without changing any output, and the second start that runs
// the learned code natively from the first frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "gb.h"
#include "runtime/learn.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t BANKS = 4;

std::vector<uint8_t> image()
{
    std::vector<uint8_t> rom(BANKS * 0x4000, 0x00);
    rom[0x134] = 'L'; // any content: the file's name follows it
    return rom;
}

// The file learn_begin reads for `rom`, in the test process's cache folder.
std::string file_for(const std::vector<uint8_t> &rom)
{
    char name[64];
    snprintf(name, sizeof name, "/quendrill-recomp/%08X-%zu.entries", crc32(rom.data(), rom.size()), rom.size());
    return std::string(getenv("XDG_CACHE_HOME")) + name;
}

void put_file(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
}

std::vector<std::string> as_text(const RomLocation *l, size_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) {
        char line[16];
        snprintf(line, sizeof line, "%02X:%04X", l[i].bank, l[i].addr);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> loaded(void)
{
    size_t n;
    const RomLocation *l = learn_loaded(&n);
    return as_text(l, n);
}

// Lines in the fallback log's form that name code of this 4-bank image are
// taken; everything else is counted in one note and dropped, and the next
// write keeps only what was taken.
TEST(LearnedFile, OnlyItsValidLinesAreTaken)
{
    struct Line {
        const char *text;
        bool taken;
    };
    const Line lines[] = {
        {"03:7FFF", true},
        {"00:0150", true},
        {"01:4abc", true},   // either case
        {"00:0150\r", true}, // a CRLF file; once only
        {"", true},          // blank lines are skipped, not counted
        {"02:4000", true},
        {"00:4000", false},  // bank 0 ends at 3FFF
        {"01:3FFF", false},  // a switchable bank starts at 4000
        {"04:4000", false},  // the image has banks 0-3
        {"1F:5000", false},  // another image's bank
        {"02:8000", false},  // not ROM
        {"0:0150", false},
        {"00:01500", false},
        {" 01:4000", false},
        {"01:4000;02:4001", false},
        {"zz:4000", false},
        {"fallback log: 2 interpreted ROM addresses -> x", false},
        {"\x01\x02\xff", false},
    };
    std::string text;
    size_t bad = 0;
    for (const Line &l : lines) {
        text += std::string(l.text) + "\n";
        bad += !l.taken;
    }
    const std::vector<uint8_t> rom = image();
    const std::string path = file_for(rom);
    put_file(path, text);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(learn_begin(rom.data(), rom.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "note: learned code entries " + path + ": " + std::to_string(bad) +
                       " lines are not code locations of this ROM - ignored\nrecompiler: 4 learned code entries from " +
                       path + "\n");
    const std::vector<std::string> want = {"00:0150", "01:4ABC", "02:4000", "03:7FFF"};
    EXPECT_EQ(loaded(), want);

    ASSERT_TRUE(learn_save());
    EXPECT_EQ(read_text(path), "00:0150\n01:4ABC\n02:4000\n03:7FFF\n");
    learn_end();
}

// A file naming far more roots than any game reaches (a crafted or damaged
// one) is held to the first 32,768, so the start-up compile stays bounded;
// the next write keeps just those.
TEST(LearnedFile, RootsBeyondTheLimitAreLeftOut)
{
    const std::vector<uint8_t> rom = image();
    const std::string path = file_for(rom);
    std::string text;
    for (unsigned off = 0; off < 40000; off++) { // every byte of banks 0-2
        char line[16];
        snprintf(line, sizeof line, "%02X:%04X\n", off >> 14, off < 0x4000 ? off : 0x4000 + (off & 0x3FFF));
        text += line;
    }
    text += "00:0000\n"; // one already taken does not count again
    put_file(path, text);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(learn_begin(rom.data(), rom.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("note: learned code entries " + path + ": more than 32768 - the first 32768 are used\n"),
              std::string::npos)
        << err;
    size_t n = 0;
    learn_loaded(&n);
    EXPECT_EQ(n, 32768u);
    ASSERT_TRUE(learn_save());
    EXPECT_EQ(split_lines(read_text(path)).size(), 32768u);
    learn_end();
}

// A file that is not there is the normal first start; one that cannot be
// read is ignored with one note. Either way the game learns as usual; what
// it learned replaces a file of garbage, and a file this program may not
// read is left as it is.
TEST(LearnedFile, MissingOrUnreadableFilesTeachNothing)
{
    struct Case {
        const char *name;
        void (*make)(const std::string &path);
        const char *note;  // "" for none
        const char *saved; // the file afterwards; null: left alone
    };
    const Case cases[] = {
        {"missing", [](const std::string &) {}, "", "00:0200\n"},
        {"empty", [](const std::string &p) { put_file(p, ""); }, "", "00:0200\n"},
        {"too large", [](const std::string &p) { put_file(p, std::string(1 << 20, 'x')); },
         "note: learned code entries PATH cannot be read (too large) - ignored\n", "00:0200\n"},
        {"folder", [](const std::string &p) { fs::create_directories(p); },
         "note: learned code entries PATH cannot be read (not a regular file) - ignored\n", nullptr},
        {"unreadable",
         [](const std::string &p) {
             put_file(p, "00:0150\n");
             chmod(p.c_str(), 0);
         },
         "note: learned code entries PATH cannot be read (Permission denied) - ignored\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0)
            continue; // root reads it anyway
        std::vector<uint8_t> rom = image();
        rom[0x135] = (uint8_t)(&c - cases); // a file of its own
        const std::string path = file_for(rom);
        c.make(path);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(learn_begin(rom.data(), rom.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::regex_replace(c.note, std::regex("PATH"), path));
        EXPECT_TRUE(loaded().empty());
        learn_note(0, 0x0200);
        EXPECT_EQ(learn_pending(), 1u);
        EXPECT_TRUE(learn_save());
        if (c.saved)
            EXPECT_EQ(read_text(path), c.saved);
        else if (fs::is_regular_file(path))
            EXPECT_EQ(read_text(path), "00:0150\n");
        else
            EXPECT_TRUE(fs::is_directory(path));
        learn_end();
    }
}

// The run loop notes every ROM location where a transfer found no native
// code, once; batches hand over what is new, with everything learned so far.
TEST(LearnedRoots, AreNotedOnceAndOnlyForRomCode)
{
    const std::vector<uint8_t> rom = image();
    std::vector<uint8_t> other = rom;
    other[0x136] = 1; // no file
    ASSERT_TRUE(learn_begin(other.data(), other.size()));
    const GenEntry installed[] = {{0, 0x0150, nullptr}, {2, 0x4100, nullptr}};
    learn_covered(installed, 2);

    struct Note {
        unsigned bank;
        uint16_t pc;
        bool noted;
    };
    const Note notes[] = {
        {5, 0x0200, true},  // below 0x4000 the mapped bank does not matter
        {2, 0x4200, true},
        {2, 0x4200, false}, // once
        {0, 0x4300, false}, // bank 0 mapped at 0x4000 has no code of its own there
        {4, 0x4300, false}, // beyond the image
        {1, 0xC000, false}, // work RAM
        {1, 0xFF80, false}, // high RAM
        {0, 0x0150, false}, // native code is installed there
        {2, 0x4100, false},
    };
    size_t want = 0;
    for (const Note &n : notes) {
        learn_note(n.bank, n.pc);
        want += n.noted;
        EXPECT_EQ(learn_pending(), want) << std::hex << n.bank << ":" << n.pc;
    }

    RomLocation *all, *fresh;
    size_t all_n, fresh_n;
    ASSERT_TRUE(learn_take_batch(&all, &all_n, &fresh, &fresh_n));
    EXPECT_EQ(as_text(fresh, fresh_n), (std::vector<std::string>{"00:0200", "02:4200"}));
    EXPECT_EQ(as_text(all, all_n), (std::vector<std::string>{"00:0200", "02:4200"}));
    free(all);
    free(fresh);
    EXPECT_EQ(learn_pending(), 0u);
    EXPECT_FALSE(learn_take_batch(&all, &all_n, &fresh, &fresh_n)) << "nothing new";

    learn_note(1, 0x5000);
    learn_note(3, 0x6000);
    const GenEntry batch[] = {{3, 0x6000, nullptr}}; // covered by a batch meanwhile
    learn_covered(batch, 1);
    ASSERT_TRUE(learn_take_batch(&all, &all_n, &fresh, &fresh_n));
    EXPECT_EQ(as_text(fresh, fresh_n), (std::vector<std::string>{"01:5000"}));
    EXPECT_EQ(as_text(all, all_n), (std::vector<std::string>{"00:0200", "01:5000", "02:4200", "03:6000"}));
    learn_batch_failed(fresh, fresh_n); // neither noted again nor saved
    free(all);
    free(fresh);
    learn_note(1, 0x5000);
    EXPECT_EQ(learn_pending(), 0u);

    RomLocation *roots;
    const size_t n = learn_roots(&roots);
    EXPECT_EQ(as_text(roots, n), (std::vector<std::string>{"00:0200", "02:4200", "03:6000"}));
    free(roots);
    ASSERT_TRUE(learn_save());
    EXPECT_EQ(read_text(file_for(other)), "00:0200\n02:4200\n03:6000\n");
    EXPECT_EQ(learn_noted(), 4u);
    learn_end();
}

// Besides the write at exit, what was learned is written every three
// minutes of play (in frames), and only when something changed.
TEST(LearnedRoots, AreSavedEveryFewMinutesOfPlay)
{
    std::vector<uint8_t> rom = image();
    rom[0x137] = 1; // a file of its own
    const std::string path = file_for(rom);
    ASSERT_TRUE(learn_begin(rom.data(), rom.size()));
    learn_frame(1);
    learn_note(0, 0x0200);
    learn_frame(3 * 60 * 60 - 1);
    EXPECT_FALSE(fs::exists(path)) << "not yet";
    learn_frame(3 * 60 * 60);
    EXPECT_EQ(read_text(path), "00:0200\n");
    fs::remove(path);
    learn_frame(2 * 3 * 60 * 60);
    EXPECT_FALSE(fs::exists(path)) << "nothing new to write";
    learn_note(1, 0x4000);
    learn_frame(3 * 3 * 60 * 60);
    EXPECT_EQ(read_text(path), "00:0200\n01:4000\n");
    learn_end();
}

std::string program(void)
{
    return "timeout 300 " + shell_quote(QD_BINARY) + " --dmg --headless --unthrottled --no-save --input random:2 ";
}

struct Outputs {
    RunResult run;
    std::string hash, wav, shot;
};

Outputs play(const TempDir &t, const std::string &id, const std::string &env, const std::string &rom, int frames,
             const std::string &args = "")
{
    const std::string base = t.file(id);
    Outputs o;
    o.run = run_command(env + " QD_DEBUG=1 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program() + "--frames " +
                        std::to_string(frames) + " --hash-log " + shell_quote(base + ".txt") + " --wav " +
                        shell_quote(base + ".wav") + " --screenshot " + shell_quote(base + ".ppm") + " " + args +
                        " " + shell_quote(rom));
    EXPECT_EQ(o.run.status, 0) << id << "\n" << o.run.err;
    o.hash = read_text(base + ".txt");
    o.wav = read_text(base + ".wav");
    o.shot = read_text(base + ".ppm");
    return o;
}

// The batches of the summary line, or -1 when nothing was learned.
int batches(const std::string &err)
{
    std::smatch m;
    static const std::regex line("recompiler: learned [0-9]+ code entries \\(([0-9]+) batches");
    return std::regex_search(err, m, line) ? std::stoi(m[1]) : -1;
}

struct GameRun {
    const char *name;
    std::string rom;
    int frames;
};

std::vector<GameRun> game_runs()
{
    return {
        {"computed_jumps", test_rom("computed_jumps.gb"), 200},
        {"corrib75", testdata("homebrew/corrib75/corrib75.gb"), 600},
        {"tobutobugirl", testdata("homebrew/tobutobugirl/tobutobugirl.gb"), 600},
    };
}

void PrintTo(const GameRun &r, std::ostream *os)
{
    *os << r.rom;
}

class LearnedCode : public ::testing::TestWithParam<GameRun> {};

unsigned long long native_count(const std::string &err)
{
    std::smatch m;
    static const std::regex line("native instructions: ([0-9]+) of");
    return std::regex_search(err, m, line) ? std::stoull(m[1]) : 0;
}

// Learned code comes between frames, at whatever frame the worker is done:
// at every frame, every 7th or 50th (QD_LEARN_EVERY, exactly), or as soon
// as it is ready. None of it may change the interpreter's outputs, and where
// it comes at fixed frames it runs: more instructions run natively than
// without learning (QD_LEARN_EVERY=0).
TEST_P(LearnedCode, ArrivingMidRunChangesNoOutput)
{
    const GameRun &g = GetParam();
    if (!fs::exists(g.rom))
        GTEST_SKIP() << g.rom;
    TempDir t;
    const Outputs want = play(t, "interp", "", g.rom, g.frames, "--interp");
    ASSERT_EQ(std::count(want.hash.begin(), want.hash.end(), '\n'), g.frames);
    unsigned long long unlearned = 0;
    for (const char *every : {"0", "1", "7", "50", ""}) {
        SCOPED_TRACE(std::string("QD_LEARN_EVERY=") + every);
        const std::string id = std::string("every") + every;
        const std::string env = "QD_COUNT_NATIVE=1 XDG_CACHE_HOME=" + shell_quote(t.file(id + "_cache")) +
                                (*every ? std::string(" QD_NATIVE_FRAME=0 QD_LEARN_EVERY=") + every : "");
        const Outputs got = play(t, id, env, g.rom, g.frames);
        EXPECT_TRUE(got.hash == want.hash) << "the hash log differs";
        EXPECT_TRUE(got.wav == want.wav) << "the WAV bytes differ";
        EXPECT_TRUE(got.shot == want.shot) << "the last picture differs";
        const unsigned long long native = native_count(got.run.err);
        if (std::string(every) == "0") {
            unlearned = native;
            EXPECT_EQ(batches(got.run.err), -1) << got.run.err;
        } else if (*every) {
            EXPECT_GT(batches(got.run.err), 0) << "learned code arrived\n" << got.run.err;
            EXPECT_GT(native, unlearned) << got.run.err;
        }
    }
}

// The first run learns; the second compiles what it learned at start-up and
// interprets (nearly) no ROM code at all, with the same outputs.
TEST_P(LearnedCode, TheSecondStartRunsItNatively)
{
    const GameRun &g = GetParam();
    if (!fs::exists(g.rom))
        GTEST_SKIP() << g.rom;
    TempDir t;
    const std::string cache = t.file("cache");
    const std::string env = "XDG_CACHE_HOME=" + shell_quote(cache);
    const Outputs want = play(t, "interp", "", g.rom, g.frames, "--interp");
    size_t interpreted[2];
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start ? "second start" : "first start");
        const std::string log = t.file("fallback" + std::to_string(start));
        const Outputs got = play(t, "run" + std::to_string(start), env, g.rom, g.frames,
                                 "--log-fallback " + shell_quote(log));
        EXPECT_TRUE(got.hash == want.hash) << "the hash log differs";
        EXPECT_TRUE(got.wav == want.wav) << "the WAV bytes differ";
        interpreted[start] = split_lines(read_text(log)).size();
        const bool read = got.run.err.find("learned code entries from " + cache + "/quendrill-recomp/" +
                                           crc_hex(g.rom)) != std::string::npos;
        EXPECT_EQ(read, start == 1) << got.run.err;
    }
    EXPECT_GT(interpreted[0], 0u) << "the first start had code to learn";
    EXPECT_LE(interpreted[1] * 100, interpreted[0]) << interpreted[1] << " of " << interpreted[0];
}

INSTANTIATE_TEST_SUITE_P(Roms, LearnedCode, ::testing::ValuesIn(game_runs()),
                         [](const ::testing::TestParamInfo<GameRun> &info) { return info.param.name; });

// Where the file goes: XDG_CACHE_HOME when it is an absolute path, else the
// home folder's .cache; a folder that cannot be made is reported, and the
// game runs on.
TEST(LearnedFile, LivesInTheUsersCacheFolder)
{
    QD_POSIX_ONLY("the XDG cache folder (Windows keeps it in %LOCALAPPDATA%)");
    const std::string rom = test_rom("computed_jumps.gb");
    const std::string name = "quendrill-recomp/" + crc_hex(rom) + "-32768.entries";
    struct Case {
        const char *env;   // HOME and XDG_CACHE_HOME, T for the test's folder
        const char *where; // the file under T, "" for none
    };
    const Case cases[] = {
        {"HOME=T/home XDG_CACHE_HOME=T/xdg", "xdg/"},
        {"HOME=T/home XDG_CACHE_HOME=", "home/.cache/"},
        {"HOME=T/home XDG_CACHE_HOME=relative/path", "home/.cache/"},
        {"HOME=T/home", "home/.cache/"},
        {"HOME=T/home XDG_CACHE_HOME=T/blocked", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        TempDir t;
        ASSERT_TRUE(write_file(t.file("blocked"), {'x'})); // a file where the folder should be
        const std::string env = std::regex_replace(c.env, std::regex("T/"), t.path + "/");
        const std::string unset = std::string(c.env).find("XDG") == std::string::npos ? "unset XDG_CACHE_HOME; " : "";
        RunResult r = run_command("cd " + shell_quote(t.path) + " && " + unset + env +
                                  " QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program() +
                                  "--frames 200 " + shell_quote(rom));
        EXPECT_EQ(r.status, 0) << r.err;
        if (*c.where) {
            EXPECT_TRUE(fs::is_regular_file(t.file(c.where + name))) << r.err;
            EXPECT_EQ(r.err.find("cannot save"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("recompiler: cannot save learned code entries to " + t.path + "/blocked/" + name),
                      std::string::npos)
                << r.err;
        }
    }
}

// QD_COUNT_NATIVE counts every instruction that native code runs once: with
// the fallback log, native and interpreted ROM and RAM instructions add up
// to what the interpreter alone runs.
TEST(NativeCount, EveryInstructionIsCountedOnce)
{
    for (const std::string &rom : {test_rom("computed_jumps.gb"), testdata("homebrew/corrib75/corrib75.gb")}) {
        if (!fs::exists(rom))
            continue;
        SCOPED_TRACE(rom);
        TempDir t;
        auto count = [&](const std::string &args) {
            RunResult r = run_command("QD_COUNT_NATIVE=1 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + program() +
                                      "--frames 300 --log-fallback " + shell_quote(t.file("log")) + " " + args +
                                      " " + shell_quote(rom));
            EXPECT_EQ(r.status, 0) << r.err;
            std::smatch m;
            static const std::regex line("native instructions: ([0-9]+) of ([0-9]+) ");
            EXPECT_TRUE(std::regex_search(r.err, m, line)) << r.err;
            return std::pair<unsigned long long, unsigned long long>(std::stoull(m[1]), std::stoull(m[2]));
        };
        const auto interp = count("--interp");
        const auto native = count("");
        EXPECT_EQ(interp.first, 0u);
        EXPECT_GT(native.first, native.second / 2) << "mostly native";
        EXPECT_EQ(native.second, interp.second);
    }
}

// TinyCC keeps pointers into a compilation it gave up on, and the next one
// in the process crashes on them. Entries for every byte of a 256 KiB image
// make the start-up code too large for the 600 MB the run may have: TinyCC
// runs out of memory, and the game goes on on the interpreter without a
// second try; the entries are dropped so that the next start compiles
// without them. (Where TinyCC manages, the run only has to end well.)
TEST(LearnedFile, EntriesTinyCCGivesUpOnAreNotTriedTwice)
{
    QD_POSIX_ONLY("an address-space limit (ulimit -v), under which wine itself cannot start");
    TempDir t;
    std::vector<uint8_t> rom(16 * 0x4000);
    uint32_t x = 1;
    for (uint8_t &b : rom) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}, loop[] = {0x18, 0xFE};
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    std::copy(std::begin(loop), std::end(loop), rom.begin() + 0x150);
    rom[0x147] = 0x19;
    const std::string path = t.file("r.gb");
    ASSERT_TRUE(write_file(path, rom));
    std::string every;
    for (size_t off = 0; off < rom.size(); off++) {
        char line[16];
        snprintf(line, sizeof line, "%02X:%04X\n", (unsigned)(off >> 14),
                 (unsigned)(off < 0x4000 ? off : 0x4000 + (off & 0x3FFF)));
        every += line;
    }
    char name[64];
    snprintf(name, sizeof name, "/quendrill-recomp/%08X-%zu.entries", crc32(rom.data(), rom.size()), rom.size());
    const std::string entries = t.path + name;
    put_file(entries, every);
    RunResult r = run_command("ulimit -v 600000; XDG_CACHE_HOME=" + shell_quote(t.path) +
                              " QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(path) + " timeout -k 10 300 " +
                              shell_quote(QD_BINARY) + " --dmg --headless --unthrottled --no-save --frames 30 " +
                              shell_quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err.find("memory full") == std::string::npos)
        return;
    EXPECT_NE(r.err.find("note: the learned code entries do not compile - the next start goes without them\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("note: recompilation failed - running on the interpreter\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("compiling without them"), std::string::npos) << r.err;
    EXPECT_LT(split_lines(read_text(entries)).size(), 100u) << "only what this run learned";
}

} // namespace
