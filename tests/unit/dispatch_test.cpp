// The dispatch table: one slot per ROM byte, the first registration of an
// address wins, entries outside the ROM are ignored, functions over patched
// bytes are left out.
#include <gtest/gtest.h>

#include <vector>

#include "cheats/cheats.h"
#include "cpu/dispatch.h"
#include "gb.h"
#include "gg_code.h"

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

namespace {

void fn_d() {}

// Patched bytes drop every function that holds the instruction containing
// them: also the later copies of a shared tail, which the table's slot for
// that address does not name.
TEST(Dispatch, PatchesDropEveryFunctionHoldingTheByte)
{
    std::vector<uint8_t> rom(4 * 0x4000, 0x00); // nop everywhere
    rom[0x0150] = 0x3E; // ld a,n at 0x0150-0x0151
    rom[0x0160] = 0x18; // jr at 0x0160-0x0161 (into the shared tail)
    rom[0x0152] = 0xCB; // a prefixed instruction at 0x0152-0x0153, the tail
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = 4;
    cheats_reset();
    static const GenEntry entries[] = {
        {0, 0x0150, fn_a}, {0, 0x0160, fn_b}, {0, 0x0170, fn_c}, {2, 0x4000, fn_d},
        {0, 0x0152, fn_a}, {0, 0x0152, fn_b}, {0, 0x0171, fn_c}, {3, 0x4000, fn_c},
    };
    dispatch_set_code(entries, sizeof entries / sizeof entries[0]);

    struct {
        unsigned addr;
        bool a, b, c;
        const char *err;
    } cases[] = {
        {0x0153, false, false, true, "cheats: 2 recompiled functions run on the interpreter\n"}, // the tail's 2nd byte
        {0x0151, false, true, true, "cheats: 1 recompiled functions run on the interpreter\n"},  // ld a,n operand
        {0x0161, true, false, true, "cheats: 1 recompiled functions run on the interpreter\n"},
        {0x0172, true, true, true, ""}, // after fn_c's one-byte nop: in no instruction
    };
    for (const auto &c : cases) {
        cheats_reset();
        ASSERT_TRUE(cheat_add_codes(gg_code(0x00, c.addr).c_str())) << c.addr;
        testing::internal::CaptureStderr();
        dispatch_rebuild();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << std::hex << c.addr;
        EXPECT_EQ(dispatch_lookup(0, 0x0150) == fn_a, c.a) << std::hex << c.addr;
        EXPECT_EQ(dispatch_lookup(0, 0x0160) == fn_b, c.b) << std::hex << c.addr;
        EXPECT_EQ(dispatch_lookup(0, 0x0170) == fn_c, c.c) << std::hex << c.addr;
        EXPECT_EQ(dispatch_lookup(3, 0x4000), fn_c) << "other banks keep theirs";
        EXPECT_EQ(dispatch_lookup(2, 0x4000), fn_d);
    }

    // fn_a's own byte: the shared address falls to the next function holding it
    cheats_reset();
    ASSERT_TRUE(cheat_add_codes(gg_code(0x00, 0x0151).c_str()));
    testing::internal::CaptureStderr();
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0152), fn_b);

    // off: every function is back; on again: dropped again
    cheats_toggle();
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), fn_a);
    EXPECT_EQ(dispatch_lookup(0, 0x0152), fn_a);
    cheats_toggle();
    dispatch_rebuild();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr);
    EXPECT_FALSE(dispatch_dirty);

    cheats_reset();
    dispatch_set_code(nullptr, 0);
    dispatch_rebuild();
    gb.rom = nullptr;
}

} // namespace

namespace {

// MBC5 images have up to 512 banks: entries and cheat patches keep all nine
// bits of theirs.
TEST(Dispatch, BanksAboveFFAreTheirOwn)
{
    std::vector<uint8_t> rom(512 * 0x4000, 0x00);
    rom[0x1A3 * 0x4000] = 0x3C; // inc a at 0x4000, in bank 0x1A3 alone
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = 512;
    cheats_reset();
    static const GenEntry entries[] = {{0x1A3, 0x4000, fn_a}, {0xA3, 0x4000, fn_b}, {0x1FF, 0x7FFF, fn_c}};
    dispatch_set_code(entries, sizeof entries / sizeof entries[0]);
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0x1A3, 0x4000), fn_a);
    EXPECT_EQ(dispatch_lookup(0xA3, 0x4000), fn_b);
    EXPECT_EQ(dispatch_lookup(0x1FF, 0x7FFF), fn_c);

    ASSERT_TRUE(cheat_add_codes(gg_code(0x04, 0x4000, 0x3C).c_str()));
    const uint16_t *banks, *addrs;
    ASSERT_EQ(cheat_patched_addresses(&banks, &addrs), 1u);
    EXPECT_EQ(banks[0], 0x1A3);
    testing::internal::CaptureStderr();
    dispatch_rebuild();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cheats: 1 recompiled functions run on the interpreter\n");
    EXPECT_EQ(dispatch_lookup(0x1A3, 0x4000), nullptr);
    EXPECT_EQ(dispatch_lookup(0xA3, 0x4000), fn_b);

    cheats_reset();
    dispatch_set_code(nullptr, 0);
    dispatch_rebuild();
    gb.rom = nullptr;
}

} // namespace

namespace {

// Code compiled beside the game is registered after the start stage and the
// cheats patched gb.rom; the instruction lengths must come from the image it
// was translated from. Here a code patched an opcode (ld a,n -> nop) before
// the registration and is gone again; a patch of the old operand byte must
// still drop the function.
TEST(Dispatch, LengthsComeFromTheTranslatedImage)
{
    std::vector<uint8_t> rom(2 * 0x4000, 0x00);
    rom[0x0150] = 0x3E; // ld a,n at 0x0150-0x0151
    const std::vector<uint8_t> translated = rom;
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = 2;
    cheats_reset();
    ASSERT_TRUE(cheat_add_codes(gg_code(0x00, 0x0150).c_str()));
    ASSERT_EQ(gb.rom[0x0150], 0x00);
    static const GenEntry entries[] = {{0, 0x0150, fn_a}};
    dispatch_set_code_from(entries, 1, translated.data(), translated.size());
    cheats_reset();
    rom[0x0150] = 0x3E; // that code is gone
    ASSERT_TRUE(cheat_add_codes(gg_code(0x00, 0x0151).c_str()));
    testing::internal::CaptureStderr();
    dispatch_rebuild();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cheats: 1 recompiled functions run on the interpreter\n");
    EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr);

    cheats_reset();
    dispatch_set_code(nullptr, 0);
    dispatch_rebuild();
    gb.rom = nullptr;
}

} // namespace
