// Super Game Boy screens of whole runs: the project ROM sgb_screen (border,
// palettes, attributes, mask steps) against images built here from the bytes
// it sends, Corrib75's own border, the command log and sgb-ext-test.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_display.h"
#include "test_util.h"
#include "testrom_support.h"

namespace {

using testrom::Path;

constexpr int W = 256, H = 224;

std::string sgb_command(const std::string &rom, int frames, Path path, const std::string &args)
{
    std::string line = path == Path::Native ? "QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " : "";
    line += shell_quote(QD_BINARY) + " --headless --unthrottled --no-save";
    if (path == Path::Interpreter)
        line += " --interp";
    return line + " --frames " + std::to_string(frames) + " " + args + " " + shell_quote(rom);
}

Ppm sgb_screenshot(const std::string &rom, int frames, Path path)
{
    TempDir t;
    RunResult r = run_command(sgb_command(rom, frames, path, "--screenshot " + shell_quote(t.file("s.ppm"))));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_ppm(t.file("s.ppm"));
}

// The handheld picture of the same run without the Super Game Boy.
std::vector<int> dmg_shades(const std::string &rom, int frames)
{
    TempDir t;
    RunResult r = run_command(shell_quote(QD_BINARY) + " --dmg --interp --headless --unthrottled --no-save --frames " +
                              std::to_string(frames) + " --screenshot " + shell_quote(t.file("d.ppm")) + " " +
                              shell_quote(rom));
    EXPECT_EQ(r.status, 0) << r.err;
    return screenshot_shades(t.file("d.ppm"));
}

uint32_t rgb(uint16_t c)
{
    auto expand = [](unsigned v) { return (v << 3 | v >> 2) & 0xFF; };
    return expand(c & 31) << 16 | expand(c >> 5 & 31) << 8 | expand(c >> 10 & 31);
}

// A border as the hardware stores it: 256 tiles of 32 bytes, the 32 x 32
// map and 64 colours.
struct Border {
    std::vector<uint8_t> tiles = std::vector<uint8_t>(8192, 0);
    std::vector<uint16_t> map = std::vector<uint16_t>(1024, 0);
    std::vector<uint16_t> pal = std::vector<uint16_t>(64, 0);

    void set_pct(const uint8_t *block)
    {
        for (int i = 0; i < 1024; i++)
            map[(size_t)i] = (uint16_t)(block[2 * i] | block[2 * i + 1] << 8);
        for (int i = 0; i < 64; i++)
            pal[(size_t)i] = (uint16_t)(block[2048 + 2 * i] | block[2049 + 2 * i] << 8);
    }
    // Colour index 0-15 of screen pixel (x, y), y below 224.
    int index(int x, int y) const
    {
        const uint16_t e = map[(size_t)(y / 8 * 32 + x / 8)];
        const int c = (e & 0x4000) ? 7 - x % 8 : x % 8, r = (e & 0x8000) ? 7 - y % 8 : y % 8;
        const uint8_t *t = &tiles[(size_t)(e & 0xFF) * 32];
        const int bit = 7 - c;
        return (t[2 * r] >> bit & 1) | (t[2 * r + 1] >> bit & 1) << 1 | (t[16 + 2 * r] >> bit & 1) << 2 |
               (t[17 + 2 * r] >> bit & 1) << 3;
    }
    uint32_t colour(int x, int y) const
    {
        const uint16_t e = map[(size_t)(y / 8 * 32 + x / 8)];
        return rgb(pal[(size_t)((e >> 10 & 3) * 16 + index(x, y))]);
    }
};

bool in_picture(int x, int y)
{
    return x >= 48 && x < 208 && y >= 40 && y < 184;
}

// ---- sgb_screen ----

// The colours and attribute map the ROM's packets set (see the ROM source).
struct Scene {
    uint16_t pal[4][4] = {{0x0C63, 0x001F, 0x03E0, 0x7C00},
                          {0x0C63, 0x03FF, 0x7C1F, 0x7FE0},
                          {0x0C63, 0x0010, 0x0200, 0x4000},
                          {0x0C63, 0x1084, 0x4210, 0x6318}};
    int attr[18][20] = {};
    Border border;

    explicit Scene(const std::vector<uint8_t> &rom)
    {
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 20; x++)
                attr[y][x] = y < 9 ? 1 : y == 9 ? 2 : 3; // ATTR_DIV
        box(2, 2, 7, 6, 0, 2);                            // ATTR_BLK inside 0, frame 2
        box(12, 11, 16, 15, 0, 0);                        // inside only: the frame too
        box(14, 1, 18, 4, -1, 3);                         // frame only
        const int chr[8][3] = {{15, 17, 0}, {16, 17, 1}, {17, 17, 2}, {18, 17, 3},
                               {19, 17, 0}, {0, 0, 1},   {1, 0, 2},   {2, 0, 3}}; // ATTR_CHR
        for (const auto &c : chr)
            attr[c[1]][c[0]] = c[2];
        // The transferred blocks, read from bank 1 of the image.
        for (int i = 0; i < 96; i++)
            border.tiles[(size_t)i] = rom[(size_t)(0x4000 + i)];
        for (int i = 0; i < 32; i++)
            border.tiles[(size_t)(0x80 * 32 + i)] = rom[(size_t)(0x4060 + i)];
        border.set_pct(&rom[0x4080]);
    }
    void box(int x1, int y1, int x2, int y2, int inside, int frame)
    {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++) {
                const bool on_frame = x == x1 || x == x2 || y == y1 || y == y2;
                if (on_frame)
                    attr[y][x] = frame;
                else if (inside >= 0)
                    attr[y][x] = inside;
            }
    }
    uint32_t backdrop() const { return rgb(pal[0][0]); }
    // kind: the picture from `shades`, or black, or the backdrop.
    std::vector<uint32_t> image(const std::vector<int> *shades, bool black) const
    {
        std::vector<uint32_t> img((size_t)W * H, backdrop());
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint32_t &px = img[(size_t)(y * W + x)];
                if (in_picture(x, y)) {
                    const int px_x = x - 48, px_y = y - 40;
                    if (shades) {
                        const int s = (*shades)[(size_t)(px_y * 160 + px_x)];
                        px = s == 0 ? backdrop() : rgb(pal[attr[px_y / 8][px_x / 8]][s]);
                    } else if (black) {
                        px = 0;
                    }
                }
                if (border.index(x, y))
                    px = border.colour(x, y);
            }
        return img;
    }
};

class SgbScreenRom : public ::testing::TestWithParam<Path> {};

TEST_P(SgbScreenRom, StepsThroughTheMasks)
{
    const std::string rom = testrom::rom_path("sgb_screen");
    const Scene scene(read_file(rom));
    // MASK_EN 0 arrives at frame 20, 1 at 47 (with the picture changed right
    // after it), 0 at 67, 2 at 87, 1 at 107 and 3 at 127 (see the log test).
    const std::vector<int> before = dmg_shades(rom, 35), after = dmg_shades(rom, 77);
    ASSERT_EQ(before.size(), 160u * 144u);
    ASSERT_NE(before, after) << "the live picture changes during the freeze";
    ASSERT_EQ(dmg_shades(rom, 57), after);
    struct Step {
        int frame;
        const char *what;
        std::vector<uint32_t> want;
    };
    const Step steps[] = {
        {35, "mask off", scene.image(&before, false)},
        {57, "frozen: the picture before the freeze", scene.image(&before, false)},
        {77, "mask off again: the new picture", scene.image(&after, false)},
        {97, "black", scene.image(nullptr, true)},
        {117, "frozen after black: still black", scene.image(nullptr, true)},
        {137, "backdrop", scene.image(nullptr, false)},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "frame " << s.frame << ": " << s.what);
        const Ppm shot = sgb_screenshot(rom, s.frame, GetParam());
        ASSERT_EQ(shot.w, W);
        ASSERT_EQ(shot.h, H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(shot.at(x, y), s.want[(size_t)(y * W + x)]) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SgbScreenRom, ::testing::Values(Path::Interpreter, Path::Native),
                         [](const auto &info) { return std::string(testrom::path_name(info.param)); });

TEST(SgbLog, OneLinePerCommand)
{
    const std::string rom = testrom::rom_path("sgb_screen");
    RunResult r = run_command("QD_SGB_LOG=1 " + sgb_command(rom, 30, Path::Interpreter, ""));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = "sgb frame 3: cmd 13 len 1 args 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "sgb frame 9: cmd 13 len 1 args 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "sgb frame 15: cmd 14 len 1 args 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "sgb frame 19: cmd 00 len 1 args 6B 2D 1F 00 E0 03 00 7C FF 03 1F 7C E0 7F 00\n"
                             "sgb frame 19: cmd 01 len 1 args 63 0C 10 00 00 02 00 40 84 10 10 42 18 63 00\n"
                             "sgb frame 19: cmd 06 len 1 args 67 09 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "sgb frame 19: cmd 04 len 2 args 03 03 08 02 02 07 06 01 00 0C 0B 10 0F 02 0C\n"
                             "sgb frame 19: cmd 07 len 1 args 0F 11 08 00 00 1B 1B 00 00 00 00 00 00 00 00\n"
                             "sgb frame 20: cmd 08 len 1 args 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                             "sgb frame 20: cmd 17 len 1 args 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    RunResult quiet = run_command(sgb_command(rom, 30, Path::Interpreter, ""));
    EXPECT_EQ(quiet.err.find("sgb frame"), std::string::npos);
}

// ---- Corrib75 ----

// Corrib75 detects the Super Game Boy and sends its own border. The test
// finds its transfers in the command log, takes VRAM as it was at each
// transfer (the frame after the command) and decodes the border from that.
TEST(SgbCorrib75, ShowsItsOwnBorder)
{
    const std::string rom = testdata("homebrew/corrib75/corrib75.gb");
    if (read_file(rom).empty())
        GTEST_SKIP() << "no " << rom;
    RunResult r = run_command("QD_SGB_LOG=1 " + sgb_command(rom, 300, Path::Interpreter, ""));
    ASSERT_EQ(r.status, 0) << r.err;
    Border border;
    int transfers = 0;
    std::istringstream log(r.err);
    const std::regex line_re("sgb frame ([0-9]+): cmd (13|14) len 1 args ([0-9A-F]{2}).*");
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re))
            continue;
        const int frame = std::stoi(m[1]), param = std::stoi(m[3], nullptr, 16);
        TempDir t;
        RunResult dump = run_command("QD_DUMP_VRAM=" + shell_quote(t.file("v.bin")) + " " +
                                     sgb_command(rom, frame + 1, Path::Interpreter, ""));
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::vector<uint8_t> v = read_file(t.file("v.bin"));
        ASSERT_EQ(v.size(), 0x2000u + 0x80u);
        // The block: the first 256 tiles of the 20-column screen.
        const uint8_t lcdc = v[0x2000 + 0x40];
        std::vector<uint8_t> block(4096);
        for (int i = 0; i < 256; i++) {
            const uint8_t tile = v[(size_t)(((lcdc & 8) ? 0x1C00 : 0x1800) + i / 20 * 32 + i % 20)];
            const int at = (lcdc & 0x10) ? tile * 16 : 0x1000 + (int8_t)tile * 16;
            std::copy(&v[(size_t)at], &v[(size_t)at + 16], &block[(size_t)i * 16]);
        }
        if (m[2] == "13") {
            if (!(param & 2))
                std::copy(block.begin(), block.end(), border.tiles.begin() + ((param & 1) ? 4096 : 0));
        } else {
            border.set_pct(block.data());
        }
        transfers++;
    }
    ASSERT_GE(transfers, 2) << r.err;

    const Ppm shot = sgb_screenshot(rom, 300, Path::Interpreter);
    ASSERT_EQ(shot.w, W);
    ASSERT_EQ(shot.h, H);
    // Outside the picture, transparent border pixels show the backdrop:
    // one colour wherever they are.
    int border_pixels = 0;
    std::set<uint32_t> beneath;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (border.index(x, y)) {
                border_pixels++;
                ASSERT_EQ(shot.at(x, y), border.colour(x, y)) << x << "," << y;
            } else if (!in_picture(x, y)) {
                beneath.insert(shot.at(x, y));
            }
    EXPECT_GT(border_pixels, 10000);
    EXPECT_LE(beneath.size(), 1u);
}

// sgb-ext-test sends MLT_REQ in 31 mangled ways and writes how many players
// each left (1, 2 or 4; 0 where a case has no result) into the background
// map. It synchronises by writing 0x00, 0x30 until the ID reads 0xF, so it
// gets this far only if those writes step the player. mGBA, run on the same
// ROM, agrees on every entry but four, each following from a rule kept here:
// entry 2 (a 1 stop bit ends a packet: 4, mGBA 1) and entries 6-8 (only the
// first pulse after idle makes the bit: 2, 1, 1, mGBA 4, 2, 2).
TEST(SgbExtTest, PlayerCountsOfEveryCase)
{
    const std::string rom = testdata("sgb-ext-test/sgb-ext-test.gb");
    if (read_file(rom).empty())
        GTEST_SKIP() << "no " << rom;
    const std::vector<int> want = {4, 1, 4, 1, 1, 1, 2, 1, 1, 4, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0,
                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (Path path : {Path::Interpreter, Path::Native}) {
        SCOPED_TRACE(testrom::path_name(path));
        TempDir t;
        RunResult r = run_command("QD_DUMP_VRAM=" + shell_quote(t.file("v.bin")) + " " + sgb_command(rom, 240, path, ""));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> v = read_file(t.file("v.bin"));
        ASSERT_EQ(v.size(), 0x2000u + 0x80u);
        const size_t map = (v[0x2000 + 0x40] & 8) ? 0x1C00 : 0x1800;
        std::vector<int> got;
        for (int i = 0; i < 40; i++)
            got.push_back(v[map + (size_t)(i / 20 * 32 + i % 20)]);
        EXPECT_EQ(got, want);
    }
}

} // namespace
