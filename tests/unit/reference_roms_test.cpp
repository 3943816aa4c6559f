// External test ROMs through the real program: Blargg's CPU tests and
// Mooneye's cartridge controller tests report on the serial port, dmg-acid2
// is judged by its picture.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <string>

#include "test_util.h"

namespace {

// The caller's text is appended unquoted, so paths in it must already have gone through
// shell_quote. The result starts with the program itself, which lets a caller put an environment
// assignment such as QD_SERIAL=... in front of it.
std::string headless(const std::string &extra)
{
    return shell_quote(QD_BINARY) + " --dmg --interp --headless --unthrottled --no-save " + extra;
}

struct BlarggCase {
    const char *rom;
    // The run length is fixed, so the ROM must have written its verdict to the serial port within
    // this many frames.
    int frames;
    const char *expect; // last line of the serial text
};

class BlarggCpu : public ::testing::TestWithParam<BlarggCase> {};

TEST_P(BlarggCpu, ReportsPassedOnSerial)
{
    const BlarggCase &c = GetParam();
    TempDir t;
    std::string serial = t.file("serial.txt");
    RunResult r = run_command("QD_SERIAL=" + shell_quote(serial) + " " +
                              headless("--frames " + std::to_string(c.frames) + " " + shell_quote(testdata(c.rom))));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_text(serial);
    // The text is searched as a whole, so the ROM may print its name or progress before the
    // verdict. The second check also rejects output that contains both words.
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
}

const BlarggCase BLARGG[] = {
    {"blargg/cpu_instrs/individual/01-special.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/02-interrupts.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/03-op sp,hl.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/04-op r,imm.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/05-op rp.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/06-ld r,r.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/08-misc instrs.gb", 400, "Passed"},
    {"blargg/cpu_instrs/individual/09-op r,r.gb", 800, "Passed"},
    {"blargg/cpu_instrs/individual/10-bit ops.gb", 1000, "Passed"},
    {"blargg/cpu_instrs/individual/11-op a,(hl).gb", 1200, "Passed"},
    {"blargg/cpu_instrs/cpu_instrs.gb", 3600, "Passed all tests"},
    {"blargg/instr_timing/instr_timing.gb", 300, "Passed"},
};

// The name is the index plus the file name up to its first dot, with every other character that is
// not alphanumeric turned into an underscore, as gtest refuses punctuation: entry 0 becomes
// 0_01_special. The path must contain a slash, since strrchr returns null without one.
INSTANTIATE_TEST_SUITE_P(Roms, BlarggCpu, ::testing::ValuesIn(BLARGG), [](const auto &info) {
    std::string n = std::to_string(info.index) + "_";
    for (const char *p = strrchr(info.param.rom, '/') + 1; *p && *p != '.'; p++)
        n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
});

// Mooneye's emulator-only controller tests send the Fibonacci bytes 3, 5, 8,
// 13, 21, 34 when they pass (0x42 six times when they fail), on both paths.
const char *const MOONEYE_MBC[] = {
    "mbc1/bits_bank1",  "mbc1/bits_bank2", "mbc1/bits_mode",  "mbc1/bits_ramg",     "mbc1/multicart_rom_8Mb",
    "mbc1/ram_256kb",   "mbc1/ram_64kb",   "mbc1/rom_16Mb",   "mbc1/rom_1Mb",       "mbc1/rom_2Mb",
    "mbc1/rom_4Mb",     "mbc1/rom_512kb",  "mbc1/rom_8Mb",    "mbc2/bits_ramg",     "mbc2/bits_romb",
    "mbc2/bits_unused", "mbc2/ram",        "mbc2/rom_1Mb",    "mbc2/rom_2Mb",       "mbc2/rom_512kb",
    "mbc5/rom_16Mb",    "mbc5/rom_1Mb",    "mbc5/rom_2Mb",    "mbc5/rom_4Mb",       "mbc5/rom_512kb",
    "mbc5/rom_8Mb",
};

class MooneyeMbc : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(MooneyeMbc, Passes)
{
    const auto &[name, native] = GetParam();
    const std::string rom = testdata(std::string("mooneye/emulator-only/") + name + ".gb");
    TempDir t;
    const std::string serial = t.file("serial.bin");
    std::string env = "QD_SERIAL=" + shell_quote(serial) + " ";
    // The expected checksum is computed from the same ROM file that is about to run.
    if (native)
        env += "QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " ";
    // bits_ramg, the longest, is done after about 360 frames
    RunResult r = run_command(env + shell_quote(QD_BINARY) + " --dmg" + (native ? "" : " --interp") +
                              " --headless --unthrottled --no-save --frames 600 " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    if (native) {
        // The serial bytes are the same on both paths, so they cannot show which one ran; the
        // message on stderr is what ties this case to recompiled code.
        EXPECT_NE(r.err.find("recompiled "), std::string::npos) << r.err;
    }
    const std::vector<uint8_t> pass = {3, 5, 8, 13, 21, 34};
    // The whole file is compared, so missing, extra or reordered bytes fail as well.
    EXPECT_EQ(read_file(serial), pass);
}

// Combine pairs each of the 26 ROMs with false and true, giving 52 tests. The folder stays in the
// name because mbc1, mbc2 and mbc5 share file names such as rom_1Mb.
INSTANTIATE_TEST_SUITE_P(Roms, MooneyeMbc, ::testing::Combine(::testing::ValuesIn(MOONEYE_MBC), ::testing::Bool()),
                         [](const auto &info) {
                             std::string n;
                             for (const char *p = std::get<0>(info.param); *p; p++)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n + (std::get<1>(info.param) ? "_Native" : "_Interpreter");
                         });

// Reference PNGs use the grey levels FF, AA, 55, 00 for shades 0-3.
std::vector<int> reference_shades(const std::string &path)
{
    int w = 0, h = 0, n = 0;
    // The last argument forces one grey byte per pixel, whatever channel count the file has.
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &n, 1);
    std::vector<int> shades;
    if (!px)
        return shades;
    // Adding 42 before dividing by 85 rounds to the nearest grey level: AA is 170, 212 / 85 gives
    // 2, and 3 - 2 is shade 1. Any other picture size leaves the result empty, like a failed load.
    if (w == 160 && h == 144)
        for (int i = 0; i < w * h; i++)
            shades.push_back(3 - (px[i] + 42) / 85);
    stbi_image_free(px);
    return shades;
}

int differing_pixels(const std::string &rom, int frames, const std::string &reference)
{
    TempDir t;
    std::string shot = t.file("shot.ppm");
    RunResult r = run_command(headless("--frames " + std::to_string(frames) + " --screenshot " + shell_quote(shot) +
                                       " " + shell_quote(testdata(rom))));
    // ASSERT macros need a void function, so these checks record a failure and carry on.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> got = screenshot_shades(shot), want = reference_shades(testdata(reference));
    EXPECT_EQ(got.size(), 160u * 144u);
    EXPECT_EQ(want.size(), 160u * 144u);
    // Unequal sizes must stop here, because the loop indexes both vectors by the size of the
    // first. Two empty ones would count 0 differences, but the size checks have already failed the
    // test by then.
    if (got.size() != want.size())
        return -1;
    int diff = 0;
    for (size_t i = 0; i < got.size(); i++)
        diff += got[i] != want[i];
    return diff;
}

TEST(ReferenceScreens, DmgAcid2MatchesTheReference)
{
    EXPECT_EQ(differing_pixels("acid2/dmg-acid2.gb", 120, "acid2/reference-dmg.png"), 0);
}

} // namespace
