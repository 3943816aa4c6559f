// The command line, ROM loading and the file helpers, through the real
// program where the behaviour is the program's exit status and messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "frontend/startup.h"
#include "gb.h"
#include "test_util.h"

namespace {

// Starts the built program through run() and compares its exit status and standard error, and
// calls parse_args, cart_load and the file helpers directly where a returned value or global is
// what counts. Status 0 is a finished run or requested help, 1 a start that failed, and 2 a wrong
// argument. The ROMs are tiny images from idle_rom, written to a TempDir of the test's own so that
// saves and settings land there too. The last tests hold crc32 against known values and a bitwise
// version, and check reading, listing and creating files.
std::string program()
{
    return QD_BINARY;
}

RunResult run(const std::string &args, const std::string &env = "")
{
    // Both strings reach the shell as they are: env must be assignments such as NAME=value, and
    // callers quote paths in args themselves. This also lets a case pass an empty argument as ''.
    return run_command(env + " " + shell_quote(program()) + " " + args);
}

// A minimal valid image: JR -2 at the entry point, so it idles forever.
std::vector<uint8_t> idle_rom(size_t size)
{
    // The size must be at least 0x102 to hold the jump, which ends at 0x102 and goes back 2 to
    // 0x100. The header bytes stay zero unless a test sets them.
    std::vector<uint8_t> rom(size, 0);
    rom[0x100] = 0x18;
    rom[0x101] = 0xFE;
    return rom;
}

const char *ROM_MESSAGE = "Could not load the ROM.\nPut \"Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb\" "
                          "next to the executable, pass its path as an argument, or run without arguments to open "
                          "the launcher.\n";

TEST(Startup, UsageAndOptionErrors)
{
    struct {
        const char *args;
        int status;
        const char *err_has;
    } cases[] = {
        {"--help", 0, "usage: "},
        {"-h", 0, "  --input random:SEED deterministic pseudo-random input\n"},
        {"--view sideways x.gb", 2, "  --view MODE         original | frame (16:9, image unscaled) | wide"},
        {"--stage 9-1 x.gb", 2, "unknown stage '9-1' (1-1 ... 8-4)\n"},
        {"--stage 1-5 x.gb", 2, "unknown stage '1-5' (1-1 ... 8-4)\n"},
        {"--stage one x.gb", 2, "unknown stage 'one' (1-1 ... 8-4)\n"},
    };
    // The usage text is looked for on standard error even when help was asked for; only the status
    // tells the two apart.
    for (auto c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args << "\n" << r.err;
    }
    RunResult help = run("--help");
    EXPECT_NE(help.err.find("          F8 = cheats on/off, F9 = mods on/off\n"), std::string::npos);
}

// A wrong argument is named on the first line, before the usage text.
TEST(Startup, WrongArgumentsAreNamedBeforeTheUsage)
{
    const std::string frames = " is not a number from 1 to 2147483647";
    // SDL makes no window over 16384 pixels wide: 40 times the 400-pixel frame view.
    // 0 leaves the size to the window setup.
    const std::string scale = " is not a number from 0 to 40";
    // The long numbers catch a conversion that wraps or saturates: 4294967297 is 2^32 + 1, which
    // cut to 32 bits would pass as 1, and the twenty-digit one does not fit 64 bits either. For
    // the scale, 41 * 400 = 16400 is the first width over the limit.
    struct {
        const char *args;
        std::string first_line;
    } cases[] = {
        {"--frames abc x.gb", "--frames: 'abc'" + frames},
        {"--frames 0 x.gb", "--frames: '0'" + frames},
        {"--frames -1 x.gb", "--frames: '-1'" + frames},
        {"--frames 2147483648 x.gb", "--frames: '2147483648'" + frames},
        {"--frames 4294967297 x.gb", "--frames: '4294967297'" + frames},
        {"--frames 99999999999999999999 x.gb", "--frames: '99999999999999999999'" + frames},
        {"--frames 5x x.gb", "--frames: '5x'" + frames},
        {"--frames '' x.gb", "--frames: ''" + frames},
        {"--frames ' 5' x.gb", "--frames: ' 5'" + frames},
        {"--scale -5 x.gb", "--scale: '-5'" + scale},
        {"--scale 41 x.gb", "--scale: '41'" + scale},
        {"--scale 99 x.gb", "--scale: '99'" + scale},
        {"--scale 2.5 x.gb", "--scale: '2.5'" + scale},
        {"--bogus x.gb", "unknown option '--bogus'"},
        {"-x x.gb", "unknown option '-x'"},
        {"--view huge x.gb", "unknown view 'huge' (original, frame or wide)"},
        {"--input random:abc x.gb", "--input: 'random:abc' is not random:SEED with a number for SEED"},
        {"--input random: x.gb", "--input: 'random:' is not random:SEED with a number for SEED"},
        {"--input random:5x x.gb", "--input: 'random:5x' is not random:SEED with a number for SEED"},
        {"--input keys:1 x.gb", "--input: 'keys:1' is not random:SEED with a number for SEED"},
        {"x.gb --scale", "missing value for --scale"},
        {"x.gb --frames", "missing value for --frames"},
        {"x.gb --mod", "missing value for --mod"},
    };
    for (auto c : cases) {
        RunResult r = run("--headless " + std::string(c.args));
        // No test creates x.gb, and a missing ROM gives status 1, so 2 shows that the arguments
        // are judged before the ROM is opened.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << c.args;
        // The newline before "usage: " must sit exactly where the first line ends, so nothing may
        // come between the two.
        EXPECT_EQ(r.err.find("\nusage: "), c.first_line.size()) << c.args << "\n" << r.err;
    }
}

TEST(Startup, NumbersAtTheEndsOfTheirRangesAreTaken)
{
    struct {
        std::vector<const char *> args;
        int scale;
        int32_t frames;
    } cases[] = {
        {{"--scale", "0", "--frames", "1"}, 0, 1},
        {{"--scale", "1", "--frames", "2"}, 1, 2},
        {{"--scale", "40", "--frames", "2147483647"}, 40, 2147483647},
        {{"--scale", "+7", "--frames", "007"}, 7, 7},
    };
    // parse_args writes into the global opt. It is put back after each case so that no value leaks
    // into the next case or a later test.
    const Options saved = opt;
    for (auto c : cases) {
        // Element 0 stands for the program's name, as in main. No ROM path follows, and parsing is
        // still expected to succeed.
        std::vector<char *> argv = {(char *)"qd"};
        for (const char *a : c.args)
            argv.push_back((char *)a);
        StartupArgs a;
        EXPECT_EQ(parse_args((int)argv.size(), argv.data(), &a), PARSE_OK) << c.args[1];
        EXPECT_EQ(opt.scale, c.scale);
        EXPECT_EQ(opt.max_frames, c.frames);
        opt = saved;
    }
}

// Without arguments the launcher opens; with no display to open it on, that
// is a failure the exit status tells (the launcher tests cover the rest).
TEST(Startup, NoArgumentsWithoutADisplayFails)
{
    TempDir t;
    // Both display variables are removed, as either could give SDL a screen to open. The settings
    // path points into the temporary folder, which keeps a user's own settings out of the test and
    // lets it check that a failed start writes none. Because of the cd, the program's path has to
    // be absolute.
    RunResult r = run_command("cd " + shell_quote(t.path) + " && env -u DISPLAY -u WAYLAND_DISPLAY QD_LAUNCHER_CONFIG=" +
                              shell_quote(t.file("launcher.ini")) + " " + shell_quote(program()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SDL_"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(t.file("launcher.ini").c_str()));
}

// The message as always, then a note with the path and why; a FIFO is never
// opened (with no writer it would hang the start).
TEST(Startup, BadRomFilesExitWithTheRomMessageAndTheReason)
{
    TempDir t;
    // The two sizes are each one byte outside the accepted range: 32768 - 1 = 32767 and 8388608 +
    // 1 = 8388609.
    write_file(t.file("short.gb"), idle_rom(32767));
    write_file(t.file("huge.gb"), idle_rom(8 * 1024 * 1024 + 1));
    write_file(t.file("empty.gb"), {});
    mkdir(t.file("folder.gb").c_str(), 0755);
    mkfifo(t.file("fifo.gb").c_str(), 0644);
    write_file(t.file("locked.gb"), idle_rom(32768));
    chmod(t.file("locked.gb").c_str(), 0);
    struct {
        const char *name, *why;
    } cases[] = {
        {"missing.gb", "No such file or directory"}, {"short.gb", "smaller than 32 KiB"},
        {"huge.gb", "larger than 8 MiB"},            {"empty.gb", "smaller than 32 KiB"},
        {"folder.gb", "not a regular file"},         {"fifo.gb", "not a regular file"},
        {"locked.gb", "Permission denied"},
    };
    // The other user must be able to enter the folder, so that the refusal comes from the mode of
    // locked.gb itself.
    chmod(t.path.c_str(), 0755);
    for (auto c : cases) {
        std::string as_user; // root reads any file: the locked one is tried as "nobody"
        // Without a way to run as another user the locked case is skipped, since root would read
        // the file and the expected error would not appear.
        if (strcmp(c.name, "locked.gb") == 0 && !unprivileged_prefix(&as_user))
            continue;
        // The time limit turns a hang into a failure: timeout ends with a status of its own, not
        // the 1 expected below.
        RunResult r = run_command("timeout 20 " + as_user + shell_quote(program()) + " --interp --headless --no-save " +
                                  shell_quote(t.file(c.name)));
        EXPECT_EQ(r.status, 1) << c.name;
        // The whole of standard error is compared, so one extra line of output fails the case.
        EXPECT_EQ(r.err, ROM_MESSAGE + ("note: " + t.file(c.name) + ": " + c.why + "\n")) << c.name;
    }
}

// A windowed run shows the reason in its message box too: its player never
// sees standard error.
TEST(Startup, RomMessageBoxSaysWhy)
{
    TempDir t;
    write_file(t.file("short.gb"), idle_rom(32767));
    mkdir(t.file("folder.gb").c_str(), 0755);
    const std::string message(ROM_MESSAGE, strlen(ROM_MESSAGE) - 1); // without the line's end
    struct {
        const char *name, *why;
    } cases[] = {{"short.gb", "smaller than 32 KiB"}, {"folder.gb", "not a regular file"},
                 {"missing.gb", "No such file or directory"}};
    for (auto c : cases) {
        const std::string path = t.file(c.name);
        EXPECT_FALSE(cart_load(path.c_str()));
        char box[2048];
        rom_error_box_text(path.c_str(), box, sizeof box);
        // The box has a blank line before the reason, and neither the "note: " prefix nor a final
        // newline that standard error gets.
        EXPECT_EQ(std::string(box), message + "\n\n" + path + ": " + c.why);
    }
    char box[2048];
    rom_error_box_text(nullptr, box, sizeof box);
    EXPECT_EQ(std::string(box), message) << "no path given: nothing to explain";
}

// The CRC decides whether the game's own profiles apply, not whether a game
// runs: another image runs natively too, with a note saying what it lacks.
TEST(Startup, OtherGamesRunWithoutTheGamesOwnFeatures)
{
    TempDir t;
    std::string rom = t.file("other.gb");
    write_file(rom, idle_rom(32768));
    const std::string crc = crc_hex(rom);
    const std::string lacks = "it runs without the game's own features (wide-view profile, start stage, built-in "
                              "cheats)\n";
    // QD_EXPECT_CRC32 replaces the checksum the program compares with, so the value set in the
    // case shows up in the note. The third case gives the image's own checksum and expects no
    // note.
    const std::string other = "note: ROM CRC32 " + crc + " is not Quendrill's (12345678): " + lacks;
    struct {
        std::string env;
        bool interp;
        std::string note; // empty: none
    } cases[] = {
        {"QD_EXPECT_CRC32=12345678", false, other},
        {"QD_EXPECT_CRC32=12345678", true, other},
        {"QD_EXPECT_CRC32=" + crc, false, ""},
    };
    for (auto &c : cases) {
        RunResult r = run(std::string(c.interp ? "--interp " : "") + "--headless --no-save --frames 2 " +
                              shell_quote(rom),
                          "QD_NATIVE_FRAME=0 " + c.env);
        EXPECT_EQ(r.status, 0) << c.env << "\n" << r.err;
        if (c.note.empty())
            EXPECT_EQ(r.err.find("note: "), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        // Both sides are truth values: the word has to appear in native runs and be absent in
        // interpreted ones, whatever the checksum.
        EXPECT_EQ(r.err.find("recompiled ") != std::string::npos, !c.interp) << "native code for any game\n"
                                                                             << r.err;
    }
}

TEST(Startup, ABuildWithoutARomSaysSo)
{
    // A checksum of 0 marks a build made without a ROM; in any other build this note cannot be
    // expected.
    if (expected_rom_crc32() != 0)
        GTEST_SKIP() << "this build was made for a ROM";
    TempDir t;
    std::string rom = t.file("other.gb");
    write_file(rom, idle_rom(32768));
    RunResult r = run("--headless --no-save --frames 2 " + shell_quote(rom));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: this build was made without a ROM (./build.sh --rom FILE makes one for yours): the "
                         "game runs without Quendrill's own features (wide-view profile, start stage, built-in "
                         "cheats)\n"),
              std::string::npos)
        << r.err;
}

TEST(Startup, LargestScaleStarts)
{
    TempDir t;
    std::string rom = t.file("game.gb");
    write_file(rom, idle_rom(32768));
    // The range test above only parses 40; this takes it through a complete start and one frame.
    RunResult r = run("--interp --headless --no-save --frames 1 --scale 40 " + shell_quote(rom));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Startup, SavePathReplacesTheExtension)
{
    // Only a dot after the last separator begins an extension, so "a.b/rom" gains ".sav" and keeps
    // its folder's dot. A backslash counts as a separator too.
    struct {
        const char *rom, *sav;
    } cases[] = {{"roms/game.gb", "roms/game.sav"}, {"a.b/rom", "a.b/rom.sav"}, {"dir.v2/game", "dir.v2/game.sav"},
                 {"game", "game.sav"}, {"x\\y.z\\rom", "x\\y.z\\rom.sav"}};
    for (auto c : cases) {
        char *p = save_path_for(c.rom);
        EXPECT_STREQ(p, c.sav);
        // The returned string is allocated for the caller, who has to free it.
        free(p);
    }
}

TEST(Startup, BatteryRamRoundTripsThroughTheSaveFile)
{
    TempDir t;
    std::string rom = t.file("game.gb");
    // Enables RAM, writes 0x5A to 0xA000 and 0xA7FF, disables RAM, idles.
    std::vector<uint8_t> img = idle_rom(32768);
    const uint8_t code[] = {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x5A, 0xEA, 0x00, 0xA0, 0xEA, 0xFF,
                            0xA7, 0xAF, 0xEA, 0x00, 0x00, 0x18, 0xFE};
    // The 19 bytes replace the idle loop at 0x100 and end at 0x112 with a jump to itself, well
    // short of the RAM size byte at 0x149.
    memcpy(&img[0x100], code, sizeof code);
    img[0x149] = 1; // 2 KiB of RAM
    write_file(rom, img);
    RunResult r = run("--interp --headless --frames 3 " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> sav = read_file(t.file("game.sav"));
    ASSERT_EQ(sav.size(), 0x800u);
    // The two writes hit the first and last byte of the 2 KiB: 0xA7FF - 0xA000 = 0x7FF, the end of
    // a 0x800-byte file.
    EXPECT_EQ(sav[0], 0x5A);
    EXPECT_EQ(sav[0x7FF], 0x5A);

    // --no-save neither reads nor writes it
    write_file(t.file("game.sav"), std::vector<uint8_t>(0x800, 0x11));
    // The game still writes 0x5A to its RAM in this run, so a file full of 0x11 afterwards shows
    // that the RAM was not saved over it.
    r = run("--interp --headless --no-save --frames 3 " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t.file("game.sav")), std::vector<uint8_t>(0x800, 0x11));
}

TEST(FileHelpers, Crc32CheckValue)
{
    EXPECT_EQ(crc32((const uint8_t *)"123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    // known values: a text long enough for the eight-byte loop, one byte, and
    // a 16 KiB bank of zeros
    EXPECT_EQ(crc32((const uint8_t *)"The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(crc32((const uint8_t *)"a", 1), 0xE8B7BE43u);
    std::vector<uint8_t> zeros(0x4000, 0);
    EXPECT_EQ(crc32(zeros.data(), zeros.size()), 0xAB54D286u);
}

// The table form against the bit-by-bit definition over every length up to
// three blocks of eight and every start offset within one, so each mix of the
// eight-byte loop and the byte tail is covered.
TEST(FileHelpers, Crc32MatchesTheBitwiseDefinition)
{
    auto bitwise = [](const uint8_t *p, size_t n) {
        // The register starts as all ones and is inverted at the end, so zero bytes of input give
        // 0.
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; i++) {
            crc ^= p[i];
            // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
            // polynomial is mixed in only for a set bit.
            for (int b = 0; b < 8; b++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    std::vector<uint8_t> data(64);
    uint32_t x = 0x12345678;
    for (uint8_t &b : data) {
        // A fixed seed makes the same bytes in every run, so a failure can be repeated. The top
        // byte is used because the low bits of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    // The furthest read ends at 7 + 25 = 32, inside the 64 bytes. A length of 13, for example, is
    // one block of eight and a tail of five.
    for (size_t start = 0; start < 8; start++)
        for (size_t n = 0; n <= 25; n++)
            EXPECT_EQ(crc32(data.data() + start, n), bitwise(data.data() + start, n)) << start << "+" << n;
}

TEST(FileHelpers, ReadLimits)
{
    TempDir t;
    std::string p = t.file("f.bin");
    ASSERT_TRUE(file_write(p.c_str(), "abcd", 4));
    size_t n = 0;
    uint8_t *d = file_read(p.c_str(), &n, 4);
    ASSERT_NE(d, nullptr) << "a file of exactly the maximum is accepted";
    EXPECT_EQ(n, 4u);
    free(d);
    // The limit refuses the file instead of cutting it: four bytes against a maximum of 3 give
    // null, not the first three.
    EXPECT_EQ(file_read(p.c_str(), &n, 3), nullptr);
    EXPECT_TRUE(file_exists(p.c_str()));
}

TEST(FileHelpers, DirectoryListingAndCreation)
{
    TempDir t;
    std::string deep = t.file("a/b/c");
    // Creates the missing parents as well; the files written next rely on "a" being there.
    EXPECT_TRUE(dir_create(deep.c_str()));
    write_file(t.file("a/file.txt"), {'x'});
    write_file(t.file("a/.hidden"), {'x'});
    std::vector<std::pair<std::string, bool>> seen;
    ASSERT_TRUE(dir_list(t.file("a").c_str(),
                         [](const char *name, bool is_dir, void *user) {
                             ((std::vector<std::pair<std::string, bool>> *)user)->push_back({name, is_dir});
                         },
                         &seen));
    // Directories are read in no fixed order, so the entries are sorted before being compared by
    // position.
    std::sort(seen.begin(), seen.end());
    // Of what lies below "a", the dot file is left out and "c" is not reached, as the listing
    // stays on one level.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("b"), true));
    EXPECT_EQ(seen[1], std::make_pair(std::string("file.txt"), false));
    EXPECT_FALSE(dir_list(t.file("nope").c_str(), [](const char *, bool, void *) {}, nullptr));
}

} // namespace
