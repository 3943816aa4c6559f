// Cheat codes: decoding, Game Genie patches over a small banked image with
// exact undo, the code-string entry and the F8 switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cheats/cheats.h"
#include "cheats/patches.h"
#include "cpu/dispatch.h"
#include "gb.h"
#include "gg_code.h"

namespace {

// Table-driven: each text goes through cheat_parse once, and the row gives either the decoded
// fields or the exact message. GameShark 01FF34C2 reads as type 01, value FF and address bytes 34
// C2 with the low byte first, so 0xC234. Game Genie 008-DDB-EAE has value 00, and its address is
// the sixth digit B xor F = 4 in front of 8DD, so 0x48DD. Its compare byte comes from the seventh
// and ninth digits: EE rotated right by two is BB, and BB xor BA is 01.
TEST(CheatParse, CodesAndRejections)
{
    struct {
        const char *text;
        bool ok;
        // 'S' marks a GameShark code, 'G' a Game Genie code; rejected rows leave this and the
        // numbers at 0 because they are not checked.
        char kind;
        unsigned address, value;
        // -1 means the code has no compare value, which keeps it distinct from a real compare byte
        // of 0x00.
        int compare;
        const char *msg;
    } cases[] = {
        {"01FF34C2", true, 'S', 0xC234, 0xFF, -1, ""},
        {"00FF34C2", true, 'S', 0xC234, 0xFF, -1, ""},
        {"9AFF0080", true, 'S', 0x8000, 0xFF, -1, ""},
        {"010238CD", true, 'S', 0xCD38, 0x02, -1, ""},
        {"015477D1", true, 'S', 0xD177, 0x54, -1, ""},
        {"01ff34c2", true, 'S', 0xC234, 0xFF, -1, ""},
        {"008-DDB-EAE", true, 'G', 0x48DD, 0x00, 0x01, ""},
        {"008-DDB-E0E", true, 'G', 0x48DD, 0x00, 0x01, ""}, // H is not used
        {"00F-ECE-EAE", true, 'G', 0x1FEC, 0x00, 0x01, ""},
        {"068-5FF-E66", true, 'G', 0x085F, 0x06, 0x03, ""},
        {"0A1-B9F", true, 'G', 0x01B9, 0x0A, -1, ""},
        {"008DDB", true, 'G', 0x48DD, 0x00, -1, ""},
        {"0-0-8-D-D-B", true, 'G', 0x48DD, 0x00, -1, ""},
        {"008DDBEAE", true, 'G', 0x48DD, 0x00, 0x01, ""},
        {"02FF34C2", false, 0, 0, 0, 0, "UNSUPPORTED GAMESHARK TYPE 02: 02FF34C2"},
        {"A0FF34C2", false, 0, 0, 0, 0, "UNSUPPORTED GAMESHARK TYPE A0: A0FF34C2"},
        {"01FF3412", false, 0, 0, 0, 0, "GAMESHARK ADDRESS 1234 IS ROM (USE GAME GENIE): 01FF3412"},
        {"01FF-34C2", false, 0, 0, 0, 0,
         "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: 01FF-34C2"},
        {"0123456", false, 0, 0, 0, 0, "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: 0123456"},
        {"0123456789AB", false, 0, 0, 0, 0,
         "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: 0123456789AB"},
        {"", false, 0, 0, 0, 0, "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: "},
        {"0123456789ABC", false, 0, 0, 0, 0, "NOT A CODE: 0123456789ABC"},
        {"XYZ", false, 0, 0, 0, 0, "NOT A CODE: XYZ"},
        {"01FG34C2", false, 0, 0, 0, 0, "NOT A CODE: 01FG34C2"},
        {"0123456789abcdefXYZ12345", false, 0, 0, 0, 0, "NOT A CODE: 0123456789abcdefXYZ1"},
        // F = 7 gives address 0x8xxx
        {"008-DD7", false, 0, 0, 0, 0, "GAME GENIE ADDRESS 88DD IS NOT ROM: 008-DD7"},
    };
    for (const auto &c : cases) {
        CheatCode code{};
        char msg[160] = "";
        bool ok = cheat_parse(c.text, &code, msg, sizeof msg);
        // A wrong verdict ends the test here, since the fields mean something only after success
        // and the message only after a rejection.
        ASSERT_EQ(ok, c.ok) << c.text << ": " << msg;
        if (ok) {
            EXPECT_EQ(code.kind, c.kind) << c.text;
            EXPECT_EQ(code.address, c.address) << c.text;
            EXPECT_EQ(code.value, c.value) << c.text;
            EXPECT_EQ(code.compare, c.compare) << c.text;
        } else {
            // The whole text is compared, so the cut is covered too: the 24-character token is
            // echoed with its first 20 characters only.
            EXPECT_STREQ(msg, c.msg) << c.text;
        }
    }
}

// A 4-bank image whose byte at 0x48DD is 0x01 in banks 1 and 3 only.
class CheatImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The filler 0x55 equals none of the compare values used in these tests, so a code with a
        // compare value can match only bytes that a test or an earlier code has placed.
        rom.assign(4 * 0x4000, 0x55);
        rom[1 * 0x4000 + 0x08DD] = 0x01;
        rom[3 * 0x4000 + 0x08DD] = 0x01;
        rom[0x1FEC] = 0x01;
        // gb borrows the vector's storage, so patches show up directly in rom. A test must not
        // resize the vector, or this pointer would dangle.
        gb.rom = rom.data();
        gb.rom_size = rom.size();
        gb.rom_banks = 4;
        cheats_reset();
        // The snapshot comes before any code is added; the undo checks compare against it.
        original = rom;
    }
    void TearDown() override
    {
        // The code list is global and would leak into the next test; it is cleared while gb.rom
        // still points at the image.
        cheats_reset();
        gb.rom = nullptr;
        gb.rom_size = 0;
        dispatch_dirty = false;
        native_watch = false;
    }
    // Reads the image as the CPU would see it with this bank switched in. Below 0x4000 the bank is
    // ignored; at(3, 0x48DD) reads offset 0xC000 + 0x08DD = 0xC8DD.
    uint8_t at(unsigned bank, unsigned addr) const
    {
        return rom[addr < 0x4000 ? addr : bank * 0x4000 + addr - 0x4000];
    }
    std::vector<uint8_t> rom, original;
};

TEST_F(CheatImage, GameGeniePatchesTheMatchingBanks)
{
    const uint16_t *banks;
    const uint16_t *addrs;
    ASSERT_TRUE(cheat_add_codes("008-DDB-EAE"));
    EXPECT_EQ(at(1, 0x48DD), 0x00);
    EXPECT_EQ(at(2, 0x48DD), 0x55) << "compare value differs";
    EXPECT_EQ(at(3, 0x48DD), 0x00);
    ASSERT_EQ(cheat_patched_addresses(&banks, &addrs), 2u);
    EXPECT_EQ(banks[0], 1);
    EXPECT_EQ(banks[1], 3);
    EXPECT_EQ(addrs[0], 0x48DD);
    EXPECT_TRUE(dispatch_dirty);

    ASSERT_TRUE(cheat_add_codes("008-DDB")); // six digits: every switchable bank
    EXPECT_EQ(at(2, 0x48DD), 0x00);
    // Patches are counted per write, not per changed address: banks 1 and 3 already hold 0x00 but
    // are recorded again, so 2 + 3 = 5.
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 5u);

    ASSERT_TRUE(cheat_add_codes("00F-ECE-EAE"));
    EXPECT_EQ(rom[0x1FEC], 0x00);
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 6u);
    EXPECT_EQ(banks[5], 0) << "bank 0 alone";

    // A code that matches no bank is still accepted; it just adds no patch.
    ASSERT_TRUE(cheat_add_codes(gg_code(0x0A, 0x4000, 0x07).c_str())) << "a compare value that matches nowhere";
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 6u);
}

TEST_F(CheatImage, UndoRestoresTheImageExactly)
{
    // two codes on one offset, the second compared against the first's byte
    ASSERT_TRUE(cheat_add_codes(gg_code(0x77, 0x48DD, 0x01).c_str())); // banks 1 and 3
    ASSERT_TRUE(cheat_add_codes(gg_code(0x88, 0x48DD, 0x77).c_str()));
    EXPECT_EQ(at(1, 0x48DD), 0x88);
    EXPECT_EQ(at(2, 0x48DD), 0x55);
    ASSERT_TRUE(cheat_add_codes("01FF34C2"));
    // Bank 1 went 0x01, 0x77, 0x88. Undoing the oldest patch first would end on 0x77, so the order
    // of the undo matters here.
    cheats_toggle();
    EXPECT_FALSE(cheats_enabled());
    EXPECT_EQ(rom, original) << "off: every previous byte written back, newest first";
    const uint16_t *banks;
    const uint16_t *addrs;
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 0u);

    // a code added while off is recorded against the patched image, then undone
    ASSERT_TRUE(cheat_add_codes(gg_code(0x99, 0x48DD, 0x88).c_str()));
    // The compare value 0x88 exists only while the earlier codes are applied, yet the image must
    // be back to its original bytes once the call returns.
    EXPECT_EQ(rom, original);
    cheats_toggle();
    EXPECT_EQ(at(1, 0x48DD), 0x99);
    EXPECT_EQ(at(3, 0x48DD), 0x99);
    // Three Game Genie codes with two banks each; the GameShark code writes RAM and adds no ROM
    // patch.
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 6u);
    cheats_toggle();
    EXPECT_EQ(rom, original);
}

TEST_F(CheatImage, LimitsKeepWhatWasAdded)
{
    testing::internal::CaptureStderr();
    // 0x4000-0x7FFF of banks 1-3: every code adds three patches
    bool ok = true;
    int added = 0;
    // The bound of 3000 only stops a runaway loop, and keeps the addresses inside the switchable
    // window.
    while (ok && added < 3000) {
        ok = cheat_add_codes(gg_code(0x11, 0x4000 + (unsigned)added).c_str());
        added += ok;
    }
    std::string err = testing::internal::GetCapturedStderr();
    // 2730 codes of three patches make 8190, and the next code no longer fits completely.
    EXPECT_EQ(added, 2730);
    EXPECT_EQ(patches_count(), ROM_PATCH_MAX) << "the failing code's first patches stay";
    EXPECT_NE(err.find(": TOO MANY CODES\n"), std::string::npos) << err;
    EXPECT_EQ(rom[1 * 0x4000], 0x11) << "earlier patches stay";

    cheats_reset();
    // Repeated codes are not merged, so the same text fills the list. This limit of 256 is
    // separate from the patch limit, as the loop above got far more Game Genie codes in.
    for (int i = 0; i < 256; i++)
        ASSERT_TRUE(cheat_add_codes("01FF34C2"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cheat_add_codes("01FF34C2"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cheat \"01FF34C2\": TOO MANY CODES\n");
}

TEST_F(CheatImage, CodeStrings)
{
    struct {
        const char *text;
        bool ok;
        const char *err;
        // Patches left after the call. GameShark codes add none, and a bad code does not take back
        // the good ones before it, so the XYZ row still has 2.
        size_t patches;
    } cases[] = {
        {"008-DDB-EAE+01FF34C2", true, "", 2},
        {" 008-DDB-EAE ,\t01FF34C2; ", true, "", 2},
        {"008-DDB-EAE XYZ", false, "cheat \"008-DDB-EAE XYZ\": NOT A CODE: XYZ\n", 2},
        {"", false, "cheat \"\": NO CODE ENTERED\n", 0},
        {" + ;", false, "cheat \" + ;\": NO CODE ENTERED\n", 0},
    };
    for (const auto &c : cases) {
        cheats_reset();
        // Both vectors have the same size, so the assignment reuses the storage and gb.rom stays
        // valid.
        rom = original;
        testing::internal::CaptureStderr();
        EXPECT_EQ(cheat_add_codes(c.text), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(patches_count(), c.patches) << c.text;
        char msg[160];
        // Validation must agree with the real entry on the same text, including strings that are
        // only partly good.
        EXPECT_EQ(cheat_validate(c.text, msg, sizeof msg), c.ok) << c.text;
    }

    // Text too long to take whole is refused, not cut: cut after 255 bytes
    // the last code below would be the six-digit 008-DDB, patching every bank.
    std::string text(246, ' ');
    text += "008-DDB-EAE";
    ASSERT_EQ(text.size(), 257u);
    cheats_reset();
    rom = original;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cheat_add_codes(text.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\": NOT A CODE: "), std::string::npos) << err;
    EXPECT_EQ(rom, original);
    char msg[160];
    EXPECT_FALSE(cheat_validate(text.c_str(), msg, sizeof msg));
    // Zero here also shows that the refused cheat_add_codes call left no patch behind.
    EXPECT_EQ(patches_count(), 0u) << "validation adds nothing";
}

TEST_F(CheatImage, ToggleAndFrameWrites)
{
    testing::internal::CaptureStderr();
    cheats_toggle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no codes: F8 does nothing";
    // With an empty list the switch must not flip silently, or codes added later would start out
    // off.
    EXPECT_TRUE(cheats_enabled());

    ASSERT_TRUE(cheat_add_codes("01FF34C2"));
    // Work RAM starts at 0xC000, so the code's address 0xC234 is index 0x0234.
    gb.wram[0x0234] = 0x12;
    cheats_frame();
    EXPECT_EQ(gb.wram[0x0234], 0xFF);
    testing::internal::CaptureStderr();
    cheats_toggle();
    // The earlier frame left 0xFF here; without a different value a write while off would go
    // unnoticed.
    gb.wram[0x0234] = 0x12;
    cheats_frame();
    EXPECT_EQ(gb.wram[0x0234], 0x12) << "off: no writes";
    cheats_toggle();
    cheats_frame();
    EXPECT_EQ(gb.wram[0x0234], 0xFF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cheats off\ncheats on\n");
}

} // namespace
