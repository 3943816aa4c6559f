// The fallback log after a run in which nothing ran on the interpreter.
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

} // namespace
