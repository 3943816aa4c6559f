// The project's own test ROMs (tests/roms/*.s) through the real program, on
// the interpreter and on the native path. Most report on the link port:
// "PASS\n", or "FAIL id got .. want ..\n" naming the first failing check by
// the id in the ROM's source.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gb.h"
#include "test_util.h"
#include "testrom_support.h"

namespace {

using testrom::Path;

struct SerialRom {
    const char *name;
    int frames;
    const char *report; // everything sent on the link port
};

const SerialRom SERIAL_ROMS[] = {
    {"irq_priority", 10, "PASS\n"},
    {"irq_timing", 10, "PASS\n"},
    {"ei_delay", 10, "PASS\n"},
    {"halt", 10, "PASS\n"},
    {"timer", 10, "PASS\n"},
    {"oam_dma", 10, "PASS\n"},
    {"mbc_rom_banks", 10, "PASS\n"},
    {"mbc5_rom_banks", 10, "PASS\n"},
    {"mbc3_clock", 400, "PASS\n"},
    {"bank_switch_in_place", 10, "PASS\n"},
    {"mbc_ram_enable", 10, "PASS\n"},
    {"mbc_ram_banks", 10, "PASS\n"},
    {"mbc_ram_2k", 10, "PASS\n"},
    {"stat_irq_sources", 60, "PASS\n"},
    {"stat_lyc_write", 10, "PASS\n"},
    {"computed_jumps", 200, "PASS\n"},
    // The reporting itself: a failing check stops the ROM with its values.
    {"report_fail", 10, "FAIL 2A got 05 want 04\n"},
    {"report_fail16", 10, "FAIL 07 got 000C want 0010\n"},
};

void PrintTo(const SerialRom &r, std::ostream *os)
{
    *os << r.name;
}

class SerialReport : public ::testing::TestWithParam<std::tuple<SerialRom, Path>> {};

TEST_P(SerialReport, IsTheExpectedText)
{
    const auto &[rom, path] = GetParam();
    TempDir t;
    const std::string serial = t.file("serial.txt");
    RunResult r = run_command("QD_SERIAL=" + shell_quote(serial) + " " + testrom::command(rom.name, rom.frames, path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(serial), rom.report);
}

INSTANTIATE_TEST_SUITE_P(Roms, SerialReport,
                         ::testing::Combine(::testing::ValuesIn(SERIAL_ROMS),
                                            ::testing::Values(Path::Interpreter, Path::Native)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testrom::path_name(std::get<1>(info.param));
                         });

// The tone ROMs are for the audio tests; here only their set-up is checked,
// through NR50, NR51 and NR52 as the program reads them after the last frame.
struct ToneRom {
    const char *name;
    const char *registers; // NR50 NR51 NR52
};

const ToneRom TONE_ROMS[] = {
    {"tone_square", "77 22 F2"}, // channel 2 on, both sides
    {"tone_wave", "77 44 F4"},   // channel 3 on, both sides
};

void PrintTo(const ToneRom &r, std::ostream *os)
{
    *os << r.name;
}

class ToneSetup : public ::testing::TestWithParam<std::tuple<ToneRom, Path>> {};

TEST_P(ToneSetup, LeavesOnlyItsChannelPlaying)
{
    const auto &[rom, path] = GetParam();
    RunResult r = run_command("QD_RAMLOG=FF24-FF26 " + testrom::command(rom.name, 30, path));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    std::string line, last;
    while (std::getline(lines, line))
        if (line.rfind("ram ", 0) == 0)
            last = line;
    EXPECT_EQ(last, std::string("ram 30 ") + rom.registers) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Roms, ToneSetup,
                         ::testing::Combine(::testing::ValuesIn(TONE_ROMS),
                                            ::testing::Values(Path::Interpreter, Path::Native)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testrom::path_name(std::get<1>(info.param));
                         });

// lcd_toggle switches the LCD on and off without pause: it never reaches a
// vertical blank nor stays off for a frame. The host frames must come anyway
// (the frame limit, the quit signals and the window's events are all seen
// there), one for every frame's worth of cycles. The kill is only a guard
// against a hang that would outlive the test.
class LcdToggle : public ::testing::TestWithParam<Path> {};

TEST_P(LcdToggle, StillEndsAtTheFrameLimitWithAFramePerFramesWorthOfCycles)
{
    TempDir t;
    const std::string log = t.file("hash.txt");
    RunResult r = run_command("QD_HASHPARTS=1 timeout -s KILL 300 env " +
                              testrom::command("lcd_toggle", 10, GetParam(), "--hash-log " + shell_quote(log)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(read_text(log));
    ASSERT_EQ(lines.size(), 10u);
    // Each frame within one turn of the loop (52 cycles) of its time.
    unsigned long long prev = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const size_t at = lines[i].find(" cyc ");
        ASSERT_NE(at, std::string::npos) << lines[i];
        const unsigned long long cyc = std::stoull(lines[i].substr(at + 5));
        if (i > 0) {
            EXPECT_GE(cyc - prev, CYCLES_PER_FRAME - 52u) << lines[i];
            EXPECT_LE(cyc - prev, CYCLES_PER_FRAME + 52u) << lines[i];
        }
        prev = cyc;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LcdToggle, ::testing::Values(Path::Interpreter, Path::Native),
                         [](const auto &info) { return std::string(testrom::path_name(info.param)); });

} // namespace
