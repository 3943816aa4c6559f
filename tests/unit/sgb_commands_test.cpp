// Super Game Boy commands sent as real packets: palettes, the four attribute
// commands with their limits, attribute files, masks and the VRAM transfers
// that sgb_frame carries out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gb.h"
#include "sgb/sgb.h"
#include "sgb_support.h"

using namespace sgbtest;

namespace {

using Map = std::vector<std::string>; // 18 rows of 20 digits

// Shared fixture for the tests below. The code under test works on the globals gb and sgb_state,
// so whatever a test changes would leak into the next one without the save, restore and reset done
// here.
class SgbCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LCDC and VRAM are saved before anything else, because derived fixtures fill VRAM after
        // calling this SetUp and TearDown has to put back the earlier contents.
        saved_lcdc_ = gb.io[IO_LCDC];
        memcpy(saved_vram_, gb.vram, sizeof gb.vram);
        sgb_reset();
    }
    void TearDown() override
    {
        gb.io[IO_LCDC] = saved_lcdc_;
        memcpy(gb.vram, saved_vram_, sizeof gb.vram);
        sgb_reset();
    }
    // Works as a plain memset because a cell is one byte. Tests pick a fill value that the command
    // should not leave behind, so that untouched cells can be told from written ones.
    static void fill_attr(int v) { memset(sgb_state.attr, v, sizeof sgb_state.attr); }

    uint8_t saved_lcdc_ = 0;
    uint8_t saved_vram_[0x2000] = {};
};

// Renders the attribute map as text, one digit per cell, so that a whole map is compared in one
// EXPECT_EQ and a mismatch prints readable rows.
Map attr_map()
{
    Map m;
    for (int y = 0; y < 18; y++) {
        std::string row;
        for (int x = 0; x < 20; x++)
            row += (char)('0' + sgb_state.attr[y][x]);
        m.push_back(row);
    }
    return m;
}

// One ATTR_BLK data set.
std::vector<uint8_t> blk_set(int ctrl, int in, int line, int out, int x1, int y1, int x2, int y2)
{
    return {(uint8_t)ctrl, (uint8_t)(in | line << 2 | out << 4), (uint8_t)x1, (uint8_t)y1, (uint8_t)x2, (uint8_t)y2};
}

// `count` is what the command claims and `sets` is what it really carries. They are separate so
// that tests can send a count that is too high or too low.
std::vector<uint8_t> attr_blk(int count, const std::vector<std::vector<uint8_t>> &sets)
{
    // Byte 0 is only a placeholder, since the header needs the packet count, which is known once
    // the sets are in.
    std::vector<uint8_t> cmd = {0, (uint8_t)count};
    for (const auto &s : sets)
        for (uint8_t v : s)
            cmd.push_back(v);
    // Rounds up to whole 16-byte packets. 18 sets make 2 + 18 * 6 = 110 bytes, so (110 + 15) / 16
    // = 7 packets, and the last 2 bytes are zero padding.
    const int packets = (int)((cmd.size() + 15) / 16);
    cmd.resize((size_t)packets * 16, 0);
    // Command number in the upper five bits, packet count in the lower three.
    cmd[0] = (uint8_t)(SGB_ATTR_BLK << 3 | packets);
    return cmd;
}

} // namespace

TEST_F(SgbCommands, PalettePairsShareColourZero)
{
    struct Case {
        int number, a, b;
    };
    const Case cases[] = {{SGB_PAL01, 0, 1}, {SGB_PAL23, 2, 3}, {SGB_PAL03, 0, 3}, {SGB_PAL12, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        sgb_reset();
        // Stands for colour 1 of the two palettes a command does not name. This relies on the
        // reset giving the same colour 1 to all four palettes.
        const uint16_t reset_colour_1 = sgb_state.pal[0][1];
        // Seven little-endian words: the shared colour 0 (0x1234), then 1, 2, 3 for the first
        // palette of the pair and 4, 5, 0x7FFF for the second.
        send_command(command(c.number, {0x34, 0x12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0xFF, 0x7F}));
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(sgb_state.pal[p][0], 0x1234) << "colour 0 of every palette, palette " << p;
            for (int i = 1; i < 4; i++) {
                const uint16_t want = p == c.a ? i : p == c.b ? (i == 3 ? 0x7FFF : 3 + i) : reset_colour_1;
                // In the palettes outside the pair only colour 1 is compared, as it is the only
                // reset value recorded above.
                if (p == c.a || p == c.b || i == 1) {
                    EXPECT_EQ(sgb_state.pal[p][i], want) << p << "/" << i;
                }
            }
        }
    }
}

TEST_F(SgbCommands, AttrBlkRegions)
{
    // Box (4, 3)-(8, 6): inside 5-7 x 4-5, frame around it. Inside 1, line 2,
    // outside 0, everything 3 before. A frame takes the inside or outside
    // palette when only that one is switched on.
    struct Case {
        int ctrl;
        char inside, frame, outside;
    };
    // With control 5 inside and outside are both on but the line is off, so the frame has no
    // single palette to borrow and keeps the 3 from before. 0xF9 & 7 is 1, hence the same result
    // as control 1.
    const Case cases[] = {
        {0, '3', '3', '3'}, {1, '1', '1', '3'}, {2, '3', '2', '3'}, {3, '1', '2', '3'},
        {4, '3', '0', '0'}, {5, '1', '3', '0'}, {6, '3', '2', '0'}, {7, '1', '2', '0'},
        {0xF9, '1', '1', '3'}, // only bits 0-2 of the control byte count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.ctrl);
        fill_attr(3);
        send_command(attr_blk(1, {blk_set(c.ctrl, 1, 2, 0, 4, 3, 8, 6)}));
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 20; x++) {
                // Both corner coordinates belong to the box: column 8 is still frame and column 9
                // is the first one outside.
                const bool out = x < 4 || x > 8 || y < 3 || y > 6;
                const bool frame = !out && (x == 4 || x == 8 || y == 3 || y == 6);
                ASSERT_EQ(sgb_state.attr[y][x], (out ? c.outside : frame ? c.frame : c.inside) - '0') << x << "," << y;
            }
    }
}

TEST_F(SgbCommands, AttrBlkCornerCases)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> cmd;
        std::vector<std::tuple<int, int, int>> cells; // x, y, palette
    };
    std::vector<std::vector<uint8_t>> many;
    // Set i paints only the cell (i, 0), with palette 1 for even i and 2 for odd i. Cell 17
    // holding 2 proves that the last of the 18 sets was applied.
    for (int i = 0; i < 18; i++)
        many.push_back(blk_set(1, 1 + i % 2, 0, 0, i, 0, i, 0));
    // In the case beyond the screen the right and bottom edges lie at 31, where no cells exist.
    // (19, 17) is therefore inside, while (19, 16) is on the visible top edge.
    const Case cases[] = {
        {"one cell is frame, not inside: inside only", attr_blk(1, {blk_set(1, 1, 2, 0, 7, 7, 7, 7)}),
         {{7, 7, 1}, {6, 7, 3}, {7, 8, 3}}},
        {"one cell with line on", attr_blk(1, {blk_set(3, 1, 2, 0, 7, 7, 7, 7)}), {{7, 7, 2}}},
        {"one cell with inside and outside", attr_blk(1, {blk_set(5, 1, 2, 0, 7, 7, 7, 7)}),
         {{7, 7, 3}, {6, 7, 0}, {0, 0, 0}}},
        {"coordinates are masked to 5 bits", attr_blk(1, {blk_set(1, 1, 0, 0, 0x25, 0x43, 0x25, 0x43)}),
         {{5, 3, 1}}},
        {"a box beyond the screen reaches only what exists", attr_blk(1, {blk_set(7, 1, 2, 0, 18, 16, 31, 31)}),
         {{18, 16, 2}, {19, 17, 1}, {19, 16, 2}, {17, 17, 0}}},
        {"x1 > x2: every cell is outside", attr_blk(1, {blk_set(7, 1, 2, 0, 9, 2, 3, 8)}), {{5, 5, 0}, {9, 2, 0}}},
        {"later sets paint over earlier ones",
         attr_blk(2, {blk_set(1, 1, 0, 0, 0, 0, 10, 10), blk_set(2, 0, 2, 0, 2, 2, 4, 4)}),
         {{3, 3, 1}, {2, 2, 2}, {0, 0, 1}}},
        {"a count above 18 applies 18 sets", attr_blk(0xFF, many), {{0, 0, 1}, {16, 0, 1}, {17, 0, 2}, {18, 0, 3}}},
        {"a count of 2 ignores the third set",
         attr_blk(2, {blk_set(1, 1, 0, 0, 0, 0, 0, 0), blk_set(1, 1, 0, 0, 1, 0, 1, 0), blk_set(1, 1, 0, 0, 2, 0, 2, 0)}),
         {{0, 0, 1}, {1, 0, 1}, {2, 0, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill_attr(3);
        // 112 bytes are seven packets, the most that the three-bit packet count in the header can
        // announce.
        ASSERT_LE(c.cmd.size(), 112u);
        send_command(c.cmd);
        for (auto [x, y, p] : c.cells)
            EXPECT_EQ(sgb_state.attr[y][x], p) << x << "," << y;
    }
}

TEST_F(SgbCommands, AttrLinRowsAndColumns)
{
    // Each entry byte has bit 7 set for a row or clear for a column, the palette in bits 5-6 and
    // the line number in bits 0-4. Row 3 with palette 2 is 0x80 | 0x40 | 3 = 0xC3.
    fill_attr(3);
    // row 3 palette 2; column 5 palette 1; row 18 and column 20 do not exist;
    // row 5 palette 0 over column 5.
    send_command(command(SGB_ATTR_LIN, {5, 0x80 | 2 << 5 | 3, 1 << 5 | 5, 0x80 | 1 << 5 | 18, 2 << 5 | 20, 0x80 | 5}));
    Map want(18, std::string(20, '3'));
    for (int y = 0; y < 18; y++)
        want[(size_t)y][5] = '1';
    // Entries apply in order: the column entry comes after row 3 and overwrites its cell 5, but
    // comes before row 5, which overwrites the column there.
    want[3] = std::string(5, '2') + "1" + std::string(14, '2');
    want[5] = std::string(20, '0');
    EXPECT_EQ(attr_map(), want);

    fill_attr(3);
    send_command(command(SGB_ATTR_LIN, {0, 0x80 | 2 << 5 | 3}));
    EXPECT_EQ(attr_map(), Map(18, std::string(20, '3'))) << "a count of 0 writes nothing";

    // Seven packets hold 110 entries, all "row 0 gets palette 1"; a count of
    // 255 must stop there, not read on past the command.
    std::vector<uint8_t> cmd(112, 0x80 | 1 << 5);
    // The vector was filled with entries throughout, so the header and the count have to replace
    // its first two bytes. That leaves the 110 entries.
    cmd[0] = SGB_ATTR_LIN << 3 | 7;
    cmd[1] = 0xFF;
    fill_attr(3);
    send_command(cmd);
    Map want7(18, std::string(20, '3'));
    want7[0] = std::string(20, '1');
    EXPECT_EQ(attr_map(), want7) << "at most 110 entries";
}

TEST_F(SgbCommands, AttrDivWritesEveryCell)
{
    struct Case {
        uint8_t ctrl, pos;
        bool rows;
    };
    // after 1, before 2, on the line 3
    const uint8_t pals = 1 | 2 << 2 | 3 << 4;
    // Position 0 leaves no row before the line, so row 0 gets 3 and the rest 1. Positions 18
    // (rows) and 25 (columns) lie past the last line, so the whole screen counts as before and
    // gets 2. 0x25 & 0x1F is 5.
    const Case cases[] = {
        {pals | 0x40, 5, true},  {pals, 10, false},  {pals | 0x40, 0, true}, {pals | 0x40, 18, true},
        {pals, 25, false},       {pals, 0x25, false}, // position masked to 5 bits
        {pals | 0x80, 19, false},                     // bit 7 means nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ctrl " << (int)c.ctrl << " pos " << (int)c.pos);
        fill_attr(0);
        send_command(command(SGB_ATTR_DIV, {c.ctrl, c.pos}));
        const int p = c.pos & 0x1F;
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 20; x++) {
                const int k = c.rows ? y : x;
                // k is the row or column of the cell, depending on the direction of the division.
                const int want = k < p ? 2 : k == p ? 3 : 1;
                ASSERT_EQ(sgb_state.attr[y][x], want) << x << "," << y;
            }
    }
}

TEST_F(SgbCommands, AttrChrWrapsAndStopsAt360)
{
    struct Case {
        const char *name;
        uint8_t x, y;
        uint16_t count;
        uint8_t dir;
        std::vector<std::pair<int, int>> cells; // in writing order; entries are 1, 2, 3, 1, ...
    };
    // In the modulo case 25 % 20 = 5 and 20 % 18 = 2. Direction 0xFE has bit 0 clear, so it still
    // runs to the right.
    const Case cases[] = {
        {"right from the last cell continues at (0, 0)", 19, 17, 3, 0, {{19, 17}, {0, 0}, {1, 0}}},
        {"right wraps to the next row", 18, 4, 3, 0, {{18, 4}, {19, 4}, {0, 5}}},
        {"down wraps to the next column", 3, 16, 3, 1, {{3, 16}, {3, 17}, {4, 0}}},
        {"down from the last cell continues at (0, 0)", 19, 17, 2, 1, {{19, 17}, {0, 0}}},
        {"start cells are taken modulo 20 and 18", 25, 20, 1, 0, {{5, 2}}},
        {"a count of 0 writes nothing", 0, 0, 0, 0, {}},
        {"only bit 0 of the direction counts", 0, 0, 2, 0xFE, {{0, 0}, {1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No entry sent below is 0, so a cell written by mistake shows up against this fill. The
        // bytes 0x6D, 0xB6, 0xDB hold twelve entries, more than any case counts, so stopping too
        // late shows too.
        fill_attr(0);
        // entries 1, 2, 3, 1, 2, 3, ... packed four to a byte, first in bits 7-6
        send_command(command(SGB_ATTR_CHR, {c.x, c.y, (uint8_t)c.count, (uint8_t)(c.count >> 8), c.dir, 0x6D, 0xB6, 0xDB}));
        Map want(18, std::string(20, '0'));
        for (size_t i = 0; i < c.cells.size(); i++)
            want[(size_t)c.cells[i].second][(size_t)c.cells[i].first] = (char)('1' + i % 3);
        EXPECT_EQ(attr_map(), want);
    }
}

TEST_F(SgbCommands, AttrChrStopsAfter360Entries)
{
    // 6 packets: entries at bytes 6-95 are all 2; bytes 96 on would be
    // entries 360 and later, all 0, and would overwrite the first cells.
    std::vector<uint8_t> cmd(96, 0);
    cmd[0] = SGB_ATTR_CHR << 3 | 6;
    // Little-endian count 0x03E8. Bytes 6-95 are 90 bytes of four entries each, exactly the 360
    // cells of the screen, and each 0xAA is the entries 2, 2, 2, 2.
    cmd[3] = 0xE8; // 1000 entries
    cmd[4] = 0x03;
    for (int i = 6; i < 96; i++)
        cmd[(size_t)i] = 0xAA;
    send_command(cmd);
    EXPECT_EQ(attr_map(), Map(18, std::string(20, '2')));
}

TEST_F(SgbCommands, PalSetAndAttrSet)
{
    // Gives every system colour its own value, 0 to 2047, so a wrong palette number or colour
    // index cannot match by chance.
    for (int k = 0; k < 512; k++)
        for (int c = 0; c < 4; c++)
            sgb_state.sys_pal[k][c] = (uint16_t)(k * 4 + c);
    // File 2: cells 0-3 are 0, 1, 2, 3, cells 356-359 are 3, 2, 1, 0, the rest 1.
    memset(sgb_state.attr_files[2], 0x55, 90);
    // The first cell is in bits 7-6: 0x1B is 00 01 10 11, the cells 0, 1, 2, 3. Byte 89 is the
    // last of the file and covers columns 16-19 of row 17.
    sgb_state.attr_files[2][0] = 0x1B;
    sgb_state.attr_files[2][89] = 0xE4;

    struct Case {
        const char *name;
        std::vector<uint8_t> cmd;
        bool file_applied;
        int mask_after; // mask mode 2 before each case
    };
    // PAL_SET palettes 3, 0x1FF, 0x200 (= 0) and 0xFFFF (= 0x1FF).
    auto pal_set = [](uint8_t b9) {
        // The last byte holds the file number in bits 0-5, the mask cancel in bit 6 and the use of
        // the file in bit 7. 0xC2 is thus file 2 with both switched on, and 0xAD is file 45
        // without cancel.
        return command(SGB_PAL_SET, {3, 0, 0xFF, 1, 0x00, 2, 0xFF, 0xFF, b9});
    };
    // ATTR_SET needs no bit 7 to apply its file, so 0x02 is enough. The cancel in bit 6 works even
    // where the file number is out of range, as with 0x7F (file 63).
    const Case cases[] = {
        {"PAL_SET alone", pal_set(0x00), false, 2},
        {"PAL_SET with a file", pal_set(0x82), true, 2},
        {"PAL_SET 0x40 cancels the mask without a file", pal_set(0x42), false, 0},
        {"PAL_SET with a file and cancel", pal_set(0xC2), true, 0},
        {"PAL_SET with file 45 loads nothing", pal_set(0xAD), false, 2},
        {"PAL_SET cancels even with a bad file", pal_set(0xFF), false, 0},
        {"ATTR_SET", command(SGB_ATTR_SET, {0x02}), true, 2},
        {"ATTR_SET with cancel", command(SGB_ATTR_SET, {0x42}), true, 0},
        {"ATTR_SET file 45 loads nothing", command(SGB_ATTR_SET, {0x2D}), false, 2},
        {"ATTR_SET cancels even with a bad file", command(SGB_ATTR_SET, {0x7F}), false, 0},
    };
    Map file2(18, std::string(20, '1'));
    file2[0].replace(0, 4, "0123");
    file2[17].replace(16, 4, "3210");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill_attr(3);
        sgb_state.mask_mode = 2;
        // 0x7777 is above the largest system colour used here (2047), so a palette entry that was
        // left alone is recognisable.
        for (auto &p : sgb_state.pal)
            for (auto &v : p)
                v = 0x7777;
        send_command(c.cmd);
        EXPECT_EQ(attr_map(), c.file_applied ? file2 : Map(18, std::string(20, '3')));
        EXPECT_EQ(sgb_state.mask_mode, c.mask_after);
        if (c.cmd[0] >> 3 == SGB_PAL_SET) {
            // The palette numbers after reduction to nine bits. Colours 1-3 come from each
            // palette's own number, but colour 0 is shared and comes from the first: 3 * 4 + 0 =
            // 12. Palette 1, colour 2 is 0x1FF * 4 + 2 = 2046.
            const int idx[4] = {3, 0x1FF, 0, 0x1FF};
            for (int p = 0; p < 4; p++)
                for (int i = 0; i < 4; i++)
                    EXPECT_EQ(sgb_state.pal[p][i], i == 0 ? 12 : idx[p] * 4 + i) << p << "/" << i;
        } else {
            EXPECT_EQ(sgb_state.pal[1][2], 0x7777) << "ATTR_SET leaves the palettes";
        }
    }
}

TEST_F(SgbCommands, MaskEnTakesTwoBits)
{
    // The expected modes are 1, 2, 3, 0, 1, 2. Each differs from the one before, so a command that
    // did nothing would be noticed.
    for (int v : {1, 2, 3, 0, 5, 0xFE}) {
        send_command(command(SGB_MASK_EN, {(uint8_t)v}));
        EXPECT_EQ(sgb_mask_mode(), v & 3);
    }
}

// VRAM for the transfers: every 16-byte slot starts with its own index
// (offset / 16, two bytes), so each block piece shows where it came from.
class SgbTransfers : public SgbCommands {
protected:
    void SetUp() override
    {
        // Must run first: it saves the VRAM that the loops below overwrite.
        SgbCommands::SetUp();
        // 0x180 slots of 16 bytes fill the tile data up to 0x1800, where the maps begin. The index
        // needs two bytes because it goes beyond 255.
        for (int slot = 0; slot < 0x180; slot++)
            for (int j = 0; j < 16; j++)
                gb.vram[slot * 16 + j] = (uint8_t)(j == 0 ? slot : j == 1 ? slot >> 8 : slot * 7 + j);
        // Screen cell i names tile (i * 37 + 5) AND 0xFF in both maps.
        for (int i = 0; i < 360; i++) {
            // The map is 32 tiles wide but the screen shows 20, so cell 25 (row 1, column 5) is at
            // offset 37. As 37 is odd, the first 256 cells name 256 different tiles, and a swapped
            // piece cannot go unnoticed.
            const int at = i / 20 * 32 + i % 20;
            gb.vram[0x1800 + at] = gb.vram[0x1C00 + at] = (uint8_t)(i * 37 + 5);
        }
        gb.io[IO_LCDC] = 0x91; // map 0x9800, tiles at 0x8000 unsigned
    }

    // Reads back the index that SetUp wrote at the start of a slot, which tells where a
    // transferred piece came from.
    static int slot_of(const uint8_t *piece) { return piece[0] | piece[1] << 8; }
    static const uint8_t *vram_slot(int slot) { return &gb.vram[slot * 16]; }
};

TEST_F(SgbTransfers, BlockIsTheFirst256TilesOfTheScreen)
{
    struct Case {
        uint8_t lcdc;
        int base; // slot of tile 0
        bool is_signed;
    };
    // LCDC bit 4 selects unsigned tile numbers from 0x8000 or signed ones around 0x9000 (slot
    // 0x100), and bit 3 selects the map at 0x9C00.
    const Case cases[] = {{0x91, 0, false}, {0x81, 0x100, true}, {0x99, 0, false}, {0x89, 0x100, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "LCDC " << std::hex << (int)c.lcdc);
        // SetUp fills both maps alike, so without this change reading the wrong map would go
        // undetected.
        if (c.lcdc & 0x08) // the other map names other tiles
            for (int i = 0; i < 360; i++)
                gb.vram[0x1C00 + i / 20 * 32 + i % 20] = (uint8_t)(i * 11 + 1);
        gb.io[IO_LCDC] = c.lcdc;
        send_command(command(SGB_CHR_TRN, {0}));
        sgb_frame();
        for (int i = 0; i < 256; i++) {
            const uint8_t tile = (c.lcdc & 0x08) ? (uint8_t)(i * 11 + 1) : (uint8_t)(i * 37 + 5);
            // With signed numbers tile 0x05 is slot 0x105, while tile 0x99 is -103 and gives 256 -
            // 103 = 153, slot 0x99.
            const int slot = c.base + (c.is_signed ? (int8_t)tile : tile);
            ASSERT_EQ(slot_of(&sgb_state.border_tiles[i * 16]), slot) << "piece " << i;
            ASSERT_EQ(memcmp(&sgb_state.border_tiles[i * 16], vram_slot(slot), 16), 0) << "piece " << i;
        }
    }
}

TEST_F(SgbTransfers, EachTypeStoresItsPart)
{
    // The expected block, from the fixture's rule (LCDC 0x91).
    std::vector<uint8_t> block(4096);
    // Built from VRAM directly, not through sgb_frame, to give the checks below an independent
    // reference.
    for (int i = 0; i < 256; i++)
        memcpy(&block[(size_t)i * 16], vram_slot((uint8_t)(i * 37 + 5)), 16);
    auto word = [&](size_t at) { return (uint16_t)(block[at] | block[at + 1] << 8); };

    send_command(command(SGB_PAL_TRN, {}));
    EXPECT_EQ(sgb_state.transfer_type, SGB_PAL_TRN) << "waits for the frame";
    sgb_frame();
    EXPECT_EQ(sgb_state.transfer_type, -1);
    // A system palette takes 8 bytes, so 512 of them fill the block. The last word checked,
    // palette 511 colour 3, is at 8 * 511 + 6 = 4094.
    for (int k : {0, 1, 255, 511})
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(sgb_state.sys_pal[k][c], word((size_t)(8 * k + 2 * c)));

    send_command(command(SGB_CHR_TRN, {1}));
    sgb_frame();
    EXPECT_EQ(memcmp(&sgb_state.border_tiles[4096], block.data(), 4096), 0) << "upper half";
    // The block starts with tile 5, whose first byte is 5, so a transfer into the lower half would
    // make this byte non-zero.
    EXPECT_EQ(sgb_state.border_tiles[0], 0) << "lower half untouched";
    for (uint8_t param : {2, 3}) {
        // Clears what the previous transfer stored, so that a non-zero byte can only come from
        // this one.
        memset(sgb_state.border_tiles, 0, sizeof sgb_state.border_tiles);
        send_command(command(SGB_CHR_TRN, {param}));
        sgb_frame();
        EXPECT_EQ(sgb_state.transfer_type, -1) << "consumed";
        for (uint8_t b : sgb_state.border_tiles)
            ASSERT_EQ(b, 0) << "CHR_TRN " << (int)param << " stores nothing";
    }

    // The tile transfers above do not count as a border; it takes the PCT_TRN that follows.
    EXPECT_FALSE(sgb_has_border());
    send_command(command(SGB_PCT_TRN, {}));
    sgb_frame();
    EXPECT_TRUE(sgb_has_border());
    // The map is 1024 words in the first 2048 bytes of the block. The border colours follow
    // directly, which is why their offsets below start at 2048.
    for (int i : {0, 1, 1023})
        EXPECT_EQ(sgb_state.border_map[i], word((size_t)(2 * i)));
    for (int i : {0, 17, 63})
        EXPECT_EQ(sgb_state.border_pal[i], word((size_t)(2048 + 2 * i)));

    memset(sgb_state.attr_files, 0, sizeof sgb_state.attr_files);
    send_command(command(SGB_ATTR_TRN, {}));
    sgb_frame();
    // 45 files of 90 bytes are 4050 bytes, so the last 46 bytes of the block are not part of any
    // file.
    EXPECT_EQ(memcmp(sgb_state.attr_files, block.data(), 4050), 0);
}

TEST_F(SgbTransfers, OnePendingSlotReadAtTheFrame)
{
    // Both commands are sent before a frame runs, so the second finds the first still pending and
    // takes its place.
    send_command(command(SGB_PAL_TRN, {}));
    send_command(command(SGB_CHR_TRN, {0}));
    // VRAM as it is at the frame counts, not as it was at the command.
    gb.vram[16 * 5 + 2] = 0xAB; // tile 5 is the first piece
    sgb_frame();
    // Had PAL_TRN been carried out, this colour would hold bytes 2 and 3 of tile 5, which are not
    // zero.
    EXPECT_EQ(sgb_state.sys_pal[0][1], 0) << "the earlier transfer was replaced";
    EXPECT_EQ(sgb_state.border_tiles[2], 0xAB);
    // A frame with nothing pending has to leave the slot empty.
    sgb_frame();
    EXPECT_EQ(sgb_state.transfer_type, -1);
}
