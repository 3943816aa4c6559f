// ROM and BIOS identification from a copy of a small program that runs the
// real searches, placed in a folder of its own (the executable's folder is
// one of the places searched), started from another (the working directory)
// and given a third as its data folder (beside its settings file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frontend/rom_id.h"
#include "gb.h"
#include "test_util.h"

namespace {

// The numbers follow the order in which the cases below expect the names to win: ROM1 over ROM3,
// ROM2 over ROM4, BIOS1 over BIOS5. Some names differ only in case, so the file system must tell
// case apart: one case puts BIOS5 and BIOS6 in the same folder.
const char *const ROM1 = "Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb";
const char *const ROM2 = "Quendrill - Tindermark! (USA, Europe) (SGB Enhanced).gb";
const char *const ROM3 = "quendrill.gb";
const char *const ROM4 = "QUENDRILL.gb";
const char *const BIOS1 = "Super Game Boy (World).sfc";
const char *const BIOS5 = "sgb.sfc";
const char *const BIOS6 = "SGB.sfc";

// What a fixture file holds.
enum Kind { SUPPORTED, WRONG, OTHER_GAME, FOLDER, OVERSIZED, EXACT_MAX, BIOS_VALID, BIOS_INVALID, FIFO };

// With a valid header it is a Game Boy image; without, a file of that size.
std::vector<uint8_t> rom_image(uint8_t tag, size_t size = 32768, bool valid_header = false)
{
    std::vector<uint8_t> rom(size, 0);
    rom[0x134] = tag;
    if (valid_header) {
        uint8_t sum = 0;
        for (int i = 0x134; i < 0x14D; i++)
            sum = (uint8_t)(sum - rom[i] - 1);
        rom[0x14D] = sum;
    }
    return rom;
}

// The smallest image the driver search accepts: one 32 KiB upload block at
// 0x0400, then the terminator jumping there.
std::vector<uint8_t> bios_image(bool valid)
{
    // Two little-endian words: block length 0x8000, then load address 0x0400. The terminator has
    // length 0 and the jump address, which makes 32776 bytes in all.
    std::vector<uint8_t> img = {0x00, 0x80, 0x00, 0x04};
    img.resize(4 + 0x8000, 0);
    const uint8_t end[] = {0x00, 0x00, 0x00, 0x04};
    img.insert(img.end(), end, end + 4);
    // Changes only the high byte of the load address, from 0x0400 to 0x0100. Size and terminator
    // stay as in the valid image, so a rejection can't come from them.
    if (!valid)
        img[3] = 0x01; // loads below 0x0200: no driver
    return img;
}

const std::vector<uint8_t> &supported()
{
    static const std::vector<uint8_t> img = rom_image(1);
    return img;
}

// crc_hex works on a path, so the image is written to a temporary file first.
std::string supported_crc()
{
    TempDir t;
    write_file(t.file("r"), supported());
    return crc_hex(t.file("r"));
}

void place(const std::string &path, Kind kind)
{
    switch (kind) {
    case SUPPORTED:
        write_file(path, supported());
        break;
    case WRONG:
        write_file(path, rom_image(2));
        break;
    case OTHER_GAME:
        write_file(path, rom_image(2, 32768, true));
        break;
    case FOLDER:
        mkdir(path.c_str(), 0755);
        break;
    case OVERSIZED:
        write_file(path, rom_image(3, 8 * 1024 * 1024 + 1));
        break;
    case EXACT_MAX:
        write_file(path, rom_image(3, 8 * 1024 * 1024));
        break;
    case BIOS_VALID:
        write_file(path, bios_image(true));
        break;
    case BIOS_INVALID:
        write_file(path, bios_image(false));
        break;
    case FIFO:
        mkfifo(path.c_str(), 0644);
        break;
    }
}

struct Probe {
    TempDir root;
    std::string exe, work, data;
    Probe()
    {
        exe = root.file("exe");
        work = root.file("work");
        data = root.file("data");
        mkdir(exe.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        mkdir(data.c_str(), 0755);
        std::error_code ec;
        std::filesystem::copy_file(QD_ROM_ID_PROBE, exe + "/probe", ec);
        chmod((exe + "/probe").c_str(), 0755);
    }
    // Output lines of the probe run in the working folder.
    std::vector<std::string> run(const std::string &crc, const std::vector<std::string> &args = {})
    {
        std::string cmd = "cd " + shell_quote(work) + " && QD_EXPECT_CRC32=" + crc +
                          " QD_LAUNCHER_CONFIG=" + shell_quote(data + "/launcher.ini") + " timeout 20 " +
                          shell_quote(exe + "/probe");
        for (const std::string &a : args)
            cmd += " " + shell_quote(a);
        RunResult r = run_command(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(r.out.substr(start, nl - start));
        return lines;
    }
};

enum Where { WORK, EXE, DATA };

struct Placed {
    Where where;
    const char *name;
    Kind kind;
};

TEST(Identification, SearchOrder)
{
    // "E:" names the copy next to the executable, "D:" the data folder's, a
    // bare name the working folder's.
    struct {
        const char *what;
        std::vector<Placed> files;
        const char *rom, *bios;
    } cases[] = {
        {"name order outranks folder order", {{EXE, ROM3, SUPPORTED}, {WORK, ROM1, SUPPORTED}}, ROM1, "-"},
        {"the executable's folder comes first for one name", {{EXE, ROM1, SUPPORTED}, {WORK, ROM1, SUPPORTED}},
         "E:Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb", "-"},
        {"the supported ROM beats a wrong one under an earlier name",
         {{EXE, ROM1, WRONG}, {WORK, ROM4, SUPPORTED}}, ROM4, "-"},
        {"a wrong ROM is still found", {{WORK, ROM4, WRONG}}, ROM4, "-"},
        {"the first name wins among wrong ROMs", {{WORK, ROM4, WRONG}, {EXE, ROM2, WRONG}},
         "E:Quendrill - Tindermark! (USA, Europe) (SGB Enhanced).gb", "-"},
        {"a folder under a ROM name is skipped", {{EXE, ROM1, FOLDER}, {WORK, ROM2, WRONG}}, ROM2, "-"},
        {"a folder alone is no ROM", {{WORK, ROM1, FOLDER}, {EXE, ROM3, FOLDER}}, "-", "-"},
        {"a FIFO under a ROM name is skipped without blocking", {{WORK, ROM1, FIFO}, {WORK, ROM3, WRONG}}, ROM3,
         "-"},
        {"an oversized ROM is passed over for the supported one",
         {{WORK, ROM1, OVERSIZED}, {WORK, ROM3, SUPPORTED}}, ROM3, "-"},
        {"an invalid BIOS is never returned", {{EXE, BIOS1, BIOS_INVALID}, {WORK, BIOS5, BIOS_VALID}}, "-", BIOS5},
        {"only invalid BIOS images: none", {{EXE, BIOS1, BIOS_INVALID}, {WORK, BIOS6, BIOS_INVALID}}, "-", "-"},
        {"a folder under a BIOS name is skipped", {{WORK, BIOS5, FOLDER}, {WORK, BIOS6, BIOS_VALID}}, "-", BIOS6},
        {"BIOS name order outranks folder order", {{EXE, BIOS5, BIOS_VALID}, {WORK, BIOS1, BIOS_VALID}}, "-",
         BIOS1},
        {"the data folder is searched", {{DATA, ROM3, SUPPORTED}, {DATA, BIOS6, BIOS_VALID}}, "D:quendrill.gb",
         "D:SGB.sfc"},
        {"the data folder comes last for one name", {{DATA, ROM1, SUPPORTED}, {WORK, ROM1, SUPPORTED}}, ROM1, "-"},
        {"name order outranks the data folder", {{DATA, ROM1, SUPPORTED}, {EXE, ROM3, SUPPORTED}},
         "D:Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb", "-"},
    };
    const std::string crc = supported_crc();
    for (auto &c : cases) {
        Probe p;
        for (const Placed &f : c.files)
            place((f.where == EXE ? p.exe : f.where == DATA ? p.data : p.work) + "/" + f.name, f.kind);
        auto expect = [&](const char *want) {
            if (strncmp(want, "E:", 2) == 0)
                return p.exe + "/" + (want + 2);
            return strncmp(want, "D:", 2) == 0 ? p.data + "/" + (want + 2) : std::string(want);
        };
        std::vector<std::string> lines = p.run(crc);
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[0], "rom " + expect(c.rom)) << c.what;
        EXPECT_EQ(lines[1], "bios " + expect(c.bios)) << c.what;
    }
}

TEST(Identification, FileStatus)
{
    // ROM status, BIOS status (0 missing, 1 wrong, 2 OK)
    struct {
        Kind kind;
        bool crc_of_file; // the build's CRC is this file's own
        const char *status;
    } cases[] = {
        {SUPPORTED, true, "status 2 1"}, {WRONG, false, "status 1 1"},   {OTHER_GAME, false, "status 3 1"},
        {FOLDER, false, "status 0 0"},
        {FIFO, false, "status 0 0"},     {OVERSIZED, true, "status 0 1"}, {EXACT_MAX, true, "status 2 1"},
        {BIOS_VALID, false, "status 1 2"}, {BIOS_INVALID, false, "status 1 1"},
    };
    for (auto &c : cases) {
        Probe p;
        std::string path = p.work + "/file";
        place(path, c.kind);
        std::string crc = "12345678";
        if (c.crc_of_file)
            crc = crc_hex(path);
        std::vector<std::string> lines = p.run(crc, {path, p.work + "/missing", ""});
        ASSERT_EQ(lines.size(), 5u) << c.kind;
        EXPECT_EQ(lines[2].substr(0, 10), c.status) << "kind " << c.kind;
        EXPECT_EQ(lines[3], "status 0 0 00000000") << "a missing file";
        EXPECT_EQ(lines[4], "status 0 0 00000000") << "an empty path";
    }
}

// An image whose last four bytes bring its CRC-32 to 00000000.
std::vector<uint8_t> rom_with_crc_zero()
{
    std::vector<uint8_t> rom = rom_image(7, 32768, true);
    rom.resize(rom.size() - 4);
    force_crc(rom, 0);
    return rom;
}

// A build made without a ROM has the built-in CRC 0 and supports no image,
// not even one whose CRC is 0: it is another game, which runs without the
// supported game's own features.
TEST(Identification, ABuildWithoutARomSupportsNoImage)
{
    if (expected_rom_crc32() != 0 || getenv("QD_EXPECT_CRC32"))
        GTEST_SKIP() << "this build, or this run, has a ROM's CRC";
    TempDir t;
    std::string rom = t.file("zero.gb");
    write_file(rom, rom_with_crc_zero());
    ASSERT_EQ(crc_hex(rom), "00000000");
    uint32_t crc = 1;
    EXPECT_EQ(rom_file_status(rom.c_str(), &crc), FILE_OTHER);
    EXPECT_EQ(crc, 0u);
    RunResult r = run_command(shell_quote(QD_BINARY) + " --headless --no-save --frames 1 " + shell_quote(rom));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: this build was made without a ROM"), std::string::npos) << r.err;
}

} // namespace
