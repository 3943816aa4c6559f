// The fallback log: after a run in which nothing ran on the interpreter, and
// the window each line names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// An earlier run's log must not survive an all-native one: it could be baked
// into a build as known entries that this image never had.
TEST(FallbackLog, AnAllNativeRunWritesAnEmptyLog)
{
    TempDir t;
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x100] = 0x18; // JR -2: native from the first instruction
    rom[0x101] = 0xFE;
    std::string path = t.file("idle.gb"), log = t.file("fallback.txt");
    write_file(path, rom);
    write_file(log, {'9', '9', ':', '9', '9', '9', '9', '\n'});
    RunResult r = run_command("QD_EXPECT_CRC32=" + crc_hex(path) + " " + shell_quote(QD_BINARY) +
                              " --headless --no-save --frames 3 --log-fallback " + shell_quote(log) + " " +
                              shell_quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(log), "");
    EXPECT_NE(r.err.find("fallback log: 0 interpreted ROM addresses -> " + log + "\n"), std::string::npos) << r.err;
}

// Each line names the window the code ran from: bank 0 seen at 0x4000
// (MBC5's bank 0) is 00:4xxx, bank 32 at 0x0000 (MBC1's mode 1) is 20:0xxx.
TEST(FallbackLog, LinesNameTheWindow)
{
    struct {
        uint8_t type;
        unsigned banks;
        std::vector<uint8_t> code; // at 0x0150
        size_t other;               // bank 32's 0x015A on the MBC1 image
        const char *log;
    } cases[] = {
        {0x19, 4, {0xAF, 0xEA, 0x00, 0x20, 0xC3, 0x60, 0x41}, 0,
         "00:0100\n00:0101\n00:0150\n00:0151\n00:0154\n00:4160\n"},
        {0x01, 64, {0x3E, 0x01, 0xEA, 0x00, 0x40, 0x3E, 0x01, 0xEA, 0x00, 0x60}, 32 * 0x4000 + 0x15A,
         "00:0100\n00:0101\n00:0150\n00:0152\n00:0155\n00:0157\n20:015A\n20:015C\n20:015F\n"},
    };
    for (auto &c : cases) {
        TempDir t;
        std::vector<uint8_t> rom(c.banks * 0x4000, 0);
        const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
        std::copy(entry, entry + 4, rom.begin() + 0x100);
        std::copy(c.code.begin(), c.code.end(), rom.begin() + 0x150);
        rom[0x160] = 0x18; // jr -2
        rom[0x161] = 0xFE;
        if (c.other) {
            const uint8_t there[] = {0x3E, 0x77, 0xEA, 0x00, 0xC0, 0x18, 0xFE};
            std::copy(there, there + sizeof there, rom.begin() + (ptrdiff_t)c.other);
        }
        rom[0x147] = c.type;
        std::string path = t.file("r.gb"), log = t.file("fallback.txt");
        write_file(path, rom);
        RunResult r = run_command(shell_quote(QD_BINARY) + " --interp --headless --no-save --frames 3 --log-fallback " +
                                  shell_quote(log) + " " + shell_quote(path));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(log), c.log) << std::hex << int(c.type);
    }
}

} // namespace
