// Loading the ROM image and the battery save into the machine record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gb.h"
#include "test_util.h"

namespace {

// cart_load installs a heap image in the shared record; later tests in this
// process point gb.rom at their own buffers.
struct CartTest : ::testing::Test {
    void TearDown() override
    {
        free(gb.rom);
        gb.rom = nullptr;
        gb.rom_size = 0;
        gb.rom_banks = 0;
        gb.sram_size = 0;
    }
};

TEST_F(CartTest, RomSizesAndBanks)
{
    struct {
        size_t size;
        bool loads;
        unsigned banks;
    } cases[] = {
        {32767, false, 0}, {32768, true, 2}, {0x8000 + 0x3FFF, true, 2}, {0x800000, true, 512}, {0x800001, false, 0},
    };
    for (auto &c : cases) {
        TempDir t;
        write_file(t.file("r.gb"), std::vector<uint8_t>(c.size, 0));
        gb.rom_banks = 99;
        EXPECT_EQ(cart_load(t.file("r.gb").c_str()), c.loads) << c.size;
        if (c.loads) {
            EXPECT_EQ(gb.rom_banks, c.banks) << c.size;
            EXPECT_STREQ(cart_load_error(), "");
        } else {
            EXPECT_EQ(gb.rom_banks, 99u) << "a failed load leaves the machine alone";
        }
    }
}

// The save fills at most the cartridge's RAM; a longer file is cut, a shorter
// one fills its own length and leaves the rest.
TEST_F(CartTest, SaveFileSizes)
{
    struct {
        uint8_t ram_byte;
        size_t file_size;
        size_t filled; // bytes of sram that take the file's 0x77
        bool ok;
    } cases[] = {
        {1, 0x1000, 0x800, true}, {1, 0x100, 0x100, true},   {5, 0x8000, 0x8000, true},
        {2, 40000, 0, false},     {0, 40000, 0, true},        {3, 0, 0, true},
    };
    for (auto &c : cases) {
        TempDir t;
        std::vector<uint8_t> rom(0x8000, 0);
        rom[0x149] = c.ram_byte;
        write_file(t.file("r.gb"), rom);
        write_file(t.file("r.sav"), std::vector<uint8_t>(c.file_size, 0x77));
        ASSERT_TRUE(cart_load(t.file("r.gb").c_str()));
        memset(gb.sram, 0x11, sizeof gb.sram);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cart_load_sram(t.file("r.sav").c_str()), c.ok) << int(c.ram_byte) << " " << c.file_size;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.ok) << err;
        size_t n = 0;
        while (n < sizeof gb.sram && gb.sram[n] == 0x77)
            n++;
        EXPECT_EQ(n, c.filled) << int(c.ram_byte) << " " << c.file_size;
        if (n < sizeof gb.sram) {
            EXPECT_EQ(gb.sram[n], 0x11);
        }
    }
}

} // namespace
