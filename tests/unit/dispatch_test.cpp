// The dispatch table: one slot per ROM byte, the first registration of an
// address wins, entries outside the ROM are ignored.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/dispatch.h"
#include "gb.h"

namespace {

void fn_a() {}
void fn_b() {}
void fn_c() {}

TEST(Dispatch, FirstRegistrationWinsAndBanksAreSeparate)
{
    std::vector<uint8_t> rom(4 * 0x4000, 0);
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = 4;
    static const GenEntry entries[] = {
        {0, 0x0150, fn_a}, {0, 0x0150, fn_b}, // duplicate: the first one counts
        {2, 0x4000, fn_b}, {3, 0x4000, fn_c}, {9, 0x4000, fn_a}, // bank 9 does not exist
    };
    dispatch_set_code(entries, sizeof entries / sizeof entries[0]);
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), fn_a);
    EXPECT_EQ(dispatch_lookup(5, 0x0150), fn_a) << "bank 0 whatever bank is mapped";
    EXPECT_EQ(dispatch_lookup(2, 0x4000), fn_b);
    EXPECT_EQ(dispatch_lookup(3, 0x4000), fn_c);
    EXPECT_EQ(dispatch_lookup(1, 0x4000), nullptr);
    EXPECT_EQ(dispatch_lookup(0, 0x0151), nullptr);
    EXPECT_EQ(dispatch_lookup(0, 0xC000), nullptr) << "nothing above the ROM";
    EXPECT_FALSE(dispatch_dirty);
    dispatch_set_code(nullptr, 0);
    dispatch_rebuild();
    gb.rom = nullptr;
}

} // namespace
