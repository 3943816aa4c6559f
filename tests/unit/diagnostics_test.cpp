// Hash log, deterministic input, frame limit, pokes, trace and fallback log,
// through the real program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

std::string base(const std::string &extra)
{
    return shell_quote(QD_BINARY) + " --dmg --interp --headless --unthrottled --no-save " + extra;
}

std::string tobu()
{
    return shell_quote(testdata("homebrew/tobutobugirl/tobutobugirl.gb"));
}

std::string corrib()
{
    return shell_quote(testdata("homebrew/corrib75/corrib75.gb"));
}

// An image that only idles (JR -2 at the entry), so RAM is the test's own.
std::string idle_rom(const TempDir &t)
{
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x100] = 0x18;
    rom[0x101] = 0xFE;
    std::string path = t.file("idle.gb");
    write_file(path, rom);
    return shell_quote(path);
}

TEST(HashLog, SameSeedSameLogAndTheExactLineFormat)
{
    TempDir t;
    std::string a = t.file("a.txt"), b = t.file("b.txt"), c = t.file("c.txt");
    for (const auto &[file, seed] : {std::pair{a, "7"}, std::pair{b, "7"}, std::pair{c, "8"}}) {
        RunResult r = run_command(base(std::string("--frames 600 --input random:") + seed + " --hash-log " +
                                       shell_quote(file) + " " + corrib()));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> la = split_lines(read_text(a));
    ASSERT_EQ(la.size(), 600u);
    EXPECT_TRUE(read_text(a) == read_text(b));
    EXPECT_FALSE(read_text(a) == read_text(c)) << "a different seed drives the game differently";
    std::regex line("([0-9]+) [0-9a-f]{16}");
    for (size_t i = 0; i < la.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(la[i], m, line)) << la[i];
        EXPECT_EQ(m[1], std::to_string(i + 1));
    }
}

// The generator itself, not just its determinism: seed 0 starts from state 1
// and draws every sixth frame; each draw holds until the next.
TEST(RandomInput, SeedZeroGivesTheExactSequence)
{
    RunResult r = run_command("QD_RAMLOG=D000-D000 " +
                              base("--frames 26 --input random:0 " + shell_quote(test_rom("joypad_copy.gb"))));
    ASSERT_EQ(r.status, 0) << r.err;
    const uint8_t draws[] = {0x00, 0x86, 0x15, 0x26, 0x0A};  // before frame 6, then frames 6, 12, 18, 24
    std::string want;
    char line[32];
    for (int frame = 1; frame <= 26; frame++) {
        // the RAM line of a frame shows what the ROM read during the one before
        snprintf(line, sizeof line, "ram %d %02X\n", frame, draws[(frame - 1) / 6]);
        want += line;
    }
    std::string got;
    for (const std::string &l : split_lines(r.err))
        if (l.rfind("ram ", 0) == 0)
            got += l + "\n";
    EXPECT_EQ(got, want);
}

TEST(HashLog, PartsAndFrameLimitOfOne)
{
    TempDir t;
    std::string log = t.file("h.txt");
    RunResult r = run_command("QD_HASHPARTS=1 " + base("--frames 1 --hash-log " + shell_quote(log) + " " + tobu()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = split_lines(read_text(log));
    ASSERT_EQ(l.size(), 1u);
    std::regex parts("1 [0-9a-f]{16}  shades [0-9a-f]{16} wram [0-9a-f]{16} hram [0-9a-f]{16} cyc [0-9]+ sp "
                     "[0-9A-F]{4} a [0-9A-F]{2}");
    EXPECT_TRUE(std::regex_match(l[0], parts)) << l[0];
}

TEST(Diagnostics, PokesRamLogAndHold)
{
    TempDir t;
    RunResult r = run_command("QD_POKE='3:C0A0=05,C0A1;4:C0A2=7' QD_RAMLOG=C0A0-C0A2 " +
                              base("--frames 5 " + idle_rom(t)));
    ASSERT_EQ(r.status, 0) << r.err;
    // Pokes land at the start of frame 3, before that frame's RAM line.
    EXPECT_NE(r.err.find("ram 3 05 00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ram 4 05 00 07"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ram 2 05"), std::string::npos) << r.err;
}

// The ROM copies the pressed buttons to D000 all the time; the RAM line of
// frame N shows what it read during frame N - 1, after that frame's hold.
TEST(Diagnostics, HoldPressesForItsFramesThenReleases)
{
    struct Run {
        const char *hold, *args;
        std::vector<std::pair<int, const char *>> want;  // frame, RAM line value
    };
    const Run runs[] = {
        {"100-130:80;50:10@2;60-70:01;65:02;80:20@5", "--frames 140",
         {{50, "00"}, {51, "10"}, {52, "00"},               // player 2, one frame
          {60, "00"}, {61, "01"}, {66, "02"}, {67, "01"},   // the later group wins its frame
          {71, "01"}, {72, "00"},                           // released after the range
          {81, "00"},                                       // player 5 does not exist
          {100, "00"}, {101, "80"}, {131, "80"}, {132, "00"}, {140, "00"}}},
        // Under random input the release returns to the latest draw (0x86 at frame 6).
        {"8-9:01", "--frames 14 --input random:0", {{8, "86"}, {9, "01"}, {10, "01"}, {11, "86"}, {13, "15"}}},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.hold);
        RunResult r = run_command(std::string("QD_HOLD='") + run.hold + "' QD_RAMLOG=D000-D000 " +
                                  base(std::string(run.args) + " " + shell_quote(test_rom("joypad_copy.gb"))));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &[frame, value] : run.want)
            EXPECT_NE(r.err.find("ram " + std::to_string(frame) + " " + value + "\n"), std::string::npos)
                << "frame " << frame << "\n" << r.err;
    }
}

TEST(Diagnostics, TraceStartsAtTheGivenFrame)
{
    TempDir t;
    std::string trace = t.file("trace.txt");
    RunResult r = run_command("QD_TRACE=" + shell_quote(trace) + " QD_TRACE_FROM=3 " + base("--frames 4 " + idle_rom(t)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = split_lines(read_text(trace));
    // one frame of an idle loop: JR every 12 cycles, nothing before frame 3
    EXPECT_GT(l.size(), 5000u);
    EXPECT_LT(l.size(), 7000u);
    ASSERT_FALSE(l.empty());
    std::regex insn("[0-9]+ [0-9A-F]{2}:[0-9A-F]{4} a[0-9A-F]{2} f[0-9A-F]{2} b[0-9A-F]{2} c[0-9A-F]{2} "
                    "d[0-9A-F]{2} e[0-9A-F]{2} h[0-9A-F]{2} l[0-9A-F]{2} sp[0-9A-F]{4} ly[0-9A-F]{2}");
    std::regex access("  [RW] [0-9A-F]{4}=[0-9A-F]{2}");
    for (const std::string &s : l)
        ASSERT_TRUE(std::regex_match(s, insn) || std::regex_match(s, access)) << s;
}

// Code in work RAM: the opcode and operand fetches are traced reads, in
// address order, before the instruction's own accesses.
TEST(Diagnostics, TraceShowsFetchesFromWorkRam)
{
    TempDir t;
    // ld a,0x5A; ld (0xC100),a; ret - copied to 0xC000 and called forever
    const uint8_t routine[] = {0x3E, 0x5A, 0xEA, 0x00, 0xC1, 0xC9};
    std::vector<uint8_t> rom(0x8000, 0);
    std::vector<uint8_t> code = {0x21, 0x00, 0xC0}; // ld hl,0xC000
    for (uint8_t b : routine)
        code.insert(code.end(), {0x36, b, 0x23}); // ld (hl),b; inc hl
    code.insert(code.end(), {0xCD, 0x00, 0xC0, 0x18, 0xFB}); // call 0xC000; jr -5
    std::copy(code.begin(), code.end(), rom.begin() + 0x100);
    std::string path = t.file("wram.gb"), trace = t.file("trace.txt");
    write_file(path, rom);
    RunResult r = run_command("QD_TRACE=" + shell_quote(trace) + " QD_TRACE_FROM=1 " +
                              base("--frames 2 " + shell_quote(path)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_text(trace);
    std::regex call(" 00:C000 [^\n]*\n  R C000=3E\n  R C001=5A\n[0-9]+ 00:C002 [^\n]*\n"
                    "  R C002=EA\n  R C003=00\n  R C004=C1\n  W C100=5A\n[0-9]+ 00:C005 [^\n]*\n  R C005=C9\n");
    EXPECT_TRUE(std::regex_search(text, call)) << text.substr(0, 2000);
}

// A negative or unreadable first frame traces from the start, like 0, into
// a file opened once (reopening it every frame kept only the last frame).
TEST(Diagnostics, TraceFromNegativeOrUnreadableCountsAsZero)
{
    TempDir t;
    std::string traces[3];
    const char *const from[] = {"0", "-1", "x"};
    for (int i = 0; i < 3; i++) {
        std::string file = t.file("trace" + std::to_string(i));
        RunResult r = run_command("QD_TRACE=" + shell_quote(file) + " QD_TRACE_FROM=" + from[i] + " " +
                                  base("--frames 3 " + idle_rom(t)));
        ASSERT_EQ(r.status, 0) << r.err;
        traces[i] = read_text(file);
    }
    EXPECT_GT(split_lines(traces[0]).size(), 11000u);  // frames 1 and 2
    EXPECT_TRUE(traces[1] == traces[0]);
    EXPECT_TRUE(traces[2] == traces[0]);
}

TEST(Diagnostics, UnwritableTraceFileSwitchesTracingOffWithOneMessage)
{
    TempDir t;
    std::string file = t.file("missing/trace.txt");
    RunResult r = run_command("QD_TRACE=" + shell_quote(file) + " " + base("--frames 30 " + idle_rom(t)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string msg = "trace: cannot write " + file + ": No such file or directory - tracing off\n";
    size_t at = r.err.find(msg);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("trace:", at + 1), std::string::npos) << r.err;
}

TEST(Diagnostics, FallbackLogListsInterpretedAddressesInRomOrder)
{
    TempDir t;
    std::string log = t.file("fallback.txt");
    RunResult r = run_command(base("--frames 30 --log-fallback " + shell_quote(log) + " " + tobu()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = split_lines(read_text(log));
    ASSERT_GT(l.size(), 10u);
    EXPECT_NE(r.err.find("fallback log: " + std::to_string(l.size()) + " interpreted ROM addresses -> " + log),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
    EXPECT_EQ(l[0].size(), 7u);
    EXPECT_NE(std::find(l.begin(), l.end(), "00:0100"), l.end());
}

// Every output file the run was asked for either is written whole or the
// run says which file and why, once, and ends with status 1: a folder the
// program may not write to, a path under a regular file, a full disk (at
// the open, at a write during the run, or only when the rest is flushed).
TEST(Diagnostics, OutputFilesThatFailSayWhyAndFailTheRun)
{
    enum Target { READ_ONLY, UNDER_A_FILE, FULL };
    struct Output {
        const char *what;
        std::string (*args)(const std::string &path); // an option, or a QD_ setting
        bool streamed;                                // written during the run
    };
    const Output outputs[] = {
        {"screenshot", [](const std::string &p) { return "--screenshot " + shell_quote(p); }, false},
        {"fallback log", [](const std::string &p) { return "--log-fallback " + shell_quote(p); }, false},
        {"hash log", [](const std::string &p) { return "--hash-log " + shell_quote(p); }, true},
        {"WAV", [](const std::string &p) { return "--wav " + shell_quote(p); }, true},
        {"VRAM dump", [](const std::string &p) { return "QD_DUMP_VRAM=" + shell_quote(p); }, false},
    };
    const struct {
        Target target;
        const char *reason;
    } targets[] = {
        {READ_ONLY, "Permission denied"},
        {UNDER_A_FILE, "Not a directory"},
        {FULL, "No space left on device"},
    };
    std::string as_user;
    const bool unprivileged = unprivileged_prefix(&as_user);
    for (const Output &o : outputs) {
        for (const auto &tg : targets) {
            // 900 frames fill the stream's buffer many times over: the disk
            // is found full during the run, not only at the close
            for (int frames : {10, 900}) {
                if (frames == 900 && (tg.target != FULL || !o.streamed))
                    continue;
                SCOPED_TRACE(testing::Message() << o.what << ", " << tg.reason << ", " << frames << " frames");
                if (tg.target == READ_ONLY && !unprivileged) {
                    std::printf("read-only folder: cannot run without root's rights here; not checked\n");
                    continue;
                }
                TempDir t;
                chmod(t.path.c_str(), 0755);
                std::string rom = idle_rom(t), path;
                if (tg.target == READ_ONLY) {
                    mkdir(t.file("ro").c_str(), 0555);
                    path = t.file("ro/out");
                } else if (tg.target == UNDER_A_FILE) {
                    write_file(t.file("file"), {'x'});
                    path = t.file("file/out");
                } else {
                    path = "/dev/full";
                }
                const std::string args = o.args(path);
                const bool env = args.rfind("QD_", 0) == 0;
                RunResult r = run_command((tg.target == READ_ONLY ? as_user : std::string()) +
                                          (env ? "env " + args + " " : std::string()) +
                                          base("--frames " + std::to_string(frames) + " " + (env ? "" : args) +
                                               " " + rom));
                EXPECT_EQ(r.status, 1) << r.err;
                const std::string line = "cannot write " + path + ": " + tg.reason + "\n";
                const size_t at = r.err.find(line);
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("cannot write", at + 1), std::string::npos) << "one line\n" << r.err;
                EXPECT_EQ(r.err.find("fallback log:"), std::string::npos) << r.err;
            }
        }
    }
}

TEST(Diagnostics, IllegalOpcodeStopsWithItsLocation)
{
    TempDir t;
    std::vector<uint8_t> rom(0x10000, 0);
    // jump into bank 3 at 0x4123 and hit 0xED there
    const uint8_t entry[] = {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xC3, 0x23, 0x41};
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    rom.resize(0x10000);
    rom[0x148] = 1;
    std::vector<uint8_t> big(4 * 0x4000, 0);
    std::copy(rom.begin(), rom.begin() + 0x4000, big.begin());
    big[3 * 0x4000 + 0x0123] = 0xED;
    big[0x147] = 0x01; // MBC1
    write_file(t.file("ill.gb"), big);
    RunResult r = run_command(base("--frames 100 " + shell_quote(t.file("ill.gb"))));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("illegal opcode ED at 03:4123 - CPU locked up\n"), std::string::npos) << r.err;
}

TEST(Diagnostics, DebugLinesAtShutdown)
{
    RunResult r = run_command("QD_DEBUG=1 " + base("--frames 2 " + tobu()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line("interpreted instructions: [0-9]+\nframes=2 cycles=[0-9]+ pc=[0-9A-F]{4} bank=[0-9]+ "
                    "sp=[0-9A-F]{4} lcdc=[0-9A-F]{2} ie=[0-9A-F]{2} if=[0-9A-F]{2} ime=[01]\n");
    EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
}

} // namespace

namespace {

// Ticks are deferred until the next event, and HALT ticks the quiet stretch
// in one go; that must be indistinguishable from stepping every unit at every
// tick: same hashes, same audio.
TEST(DeferredTicks, MatchPlainSteps)
{
    const std::string roms[] = {testdata("homebrew/tobutobugirl/tobutobugirl.gb"),
                                testdata("homebrew/corrib75/corrib75.gb"), testdata("acid2/dmg-acid2.gb"),
                                test_rom("timer.gb"), test_rom("stat_irq_sources.gb"), test_rom("irq_timing.gb"),
                                test_rom("tone_square.gb"), test_rom("halt.gb")};
    for (const std::string &rom : roms) {
        TempDir t;
        std::string out[2];
        SCOPED_TRACE(rom);
        for (int plain = 0; plain < 2; plain++) {
            std::string hash = t.file("h" + std::to_string(plain)), wav = t.file("w" + std::to_string(plain));
            RunResult r = run_command(std::string(plain ? "QD_PLAIN_TICKS=1 " : "") +
                                      base("--frames 600 --input random:5 --hash-log " + shell_quote(hash) +
                                           " --wav " + shell_quote(wav) + " " + shell_quote(rom)));
            ASSERT_EQ(r.status, 0) << r.err;
            out[plain] = read_text(hash) + read_text(wav);
        }
        EXPECT_TRUE(out[0] == out[1]) << rom;
    }
}

} // namespace
