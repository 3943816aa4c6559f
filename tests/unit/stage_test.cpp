// Start stage: names and steps, and the permanent patch of the new-game
// routine on a synthetic image holding the expected code at its site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cheats/cheats.h"
#include "cheats/patches.h"
#include "cheats/stage.h"
#include "cpu/dispatch.h"
#include "gb.h"
#include "gg_code.h"

namespace {

// Checks how a stage is read, named and stepped as an index, and how stage_apply writes one into a
// ROM image. An index packs world and stage as (world - 1) * 4 + (stage - 1), so "3-2" is 2 * 4 +
// 1 = 9 and "8-4" is 31. The StageImage fixture points the global gb at a vector it owns;
// stage_apply and the cheats work on that shared image, so each test starts from a cheats_reset.
TEST(Stage, ParseNameAndStep)
{
    const struct {
        const char *text;
        int index;
    } parse[] = {{"1-1", 0}, {"8-4", 31}, {"3-2", 9}, {" 2-3", 6}, {"2-3x", 6}, {"9-1", -1},
                 {"1-5", -1}, {"0-1", -1}, {"12", -1},  {"W-S", -1}, {"", -1}};
    for (const auto &c : parse)
        EXPECT_EQ(stage_parse(c.text), c.index) << c.text;

    const struct {
        int index;
        const char *name;
    } names[] = {{0, "1-1 ENEMY 1"}, {3, "1-4 BOSS"}, {6, "2-3 ENEMY 3"}, {31, "8-4 BOSS"}};
    for (const auto &c : names) {
        char buf[40];
        stage_name(c.index, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name);
    }

    // Direction 1 goes to the next world's first stage (6 to 8), or to 31 from the last world.
    // Direction 0 goes to the first stage of the index's own world; -1 does too, unless already
    // there, when it takes the world before (4 to 0).
    const struct {
        int index, direction, result;
    } steps[] = {{6, -1, 4}, {4, -1, 0}, {0, -1, 0}, {6, 1, 8}, {29, 1, 31}, {28, 1, 31}, {6, 0, 4}, {31, 0, 28}};
    for (const auto &c : steps)
        EXPECT_EQ(stage_step(c.index, c.direction), c.result) << c.index << " " << c.direction;
}

const uint8_t SITE[] = {0xAF, 0xEA, 0xF0, 0xC3, 0xEA, 0xF1, 0xC3};
// Bank 10 starts at 10 * 0x4000 = 0x28000, so the site is address 0x4013 there.
constexpr size_t SITE_AT = 0x28013;

class StageImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        cheats_reset();
        load(std::vector<uint8_t>(16 * 0x4000, 0x00));
        std::copy(SITE, SITE + 7, rom.begin() + SITE_AT);
    }
    void TearDown() override
    {
        cheats_reset();
        gb.rom = nullptr;
        gb.rom_size = 0;
        dispatch_dirty = false;
        native_watch = false;
    }
    void load(std::vector<uint8_t> image)
    {
        rom = std::move(image);
        // The move above replaces the vector's buffer, so the pointer and size must be set again.
        gb.rom = rom.data();
        gb.rom_size = rom.size();
        gb.rom_banks = (unsigned)(rom.size() / 0x4000);
    }
    std::vector<uint8_t> rom;
};

TEST_F(StageImage, PatchesTheNewGameRoutinePermanently)
{
    ASSERT_TRUE(stage_apply(9));
    // Loads 9 into A, stores it at 0xC3F0, clears A and pads with a NOP. A ends at 0 as it does
    // after SITE, without the second store.
    const uint8_t want[] = {0x3E, 9, 0xEA, 0xF0, 0xC3, 0xAF, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(rom.begin() + SITE_AT, rom.begin() + SITE_AT + 7),
              std::vector<uint8_t>(want, want + 7));
    EXPECT_TRUE(dispatch_dirty);
    EXPECT_EQ(patches_permanent(), 7u);
    const uint16_t *banks;
    const uint16_t *addrs;
    ASSERT_EQ(cheat_patched_addresses(&banks, &addrs), 7u);
    EXPECT_EQ(banks[0], 10);
    EXPECT_EQ(addrs[0], 0x4013);
    EXPECT_EQ(addrs[6], 0x4019);

    testing::internal::CaptureStderr();
    cheats_toggle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "F8 leaves the stage patch alone";
    EXPECT_EQ(rom[SITE_AT + 1], 9);

    // cheats on top: F8 undoes them but keeps the stage
    ASSERT_TRUE(cheat_add_codes("01FF34C2"));
    // The compare value is the stage patch's first byte, not SITE's 0xAF, so the code matches only
    // on top of the patch.
    ASSERT_TRUE(cheat_add_codes(gg_code(0x11, 0x4013, 0x3E).c_str())); // bank 10 only
    EXPECT_EQ(rom[SITE_AT], 0x11);
    testing::internal::CaptureStderr();
    cheats_toggle();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rom[SITE_AT], 0x3E);
    EXPECT_EQ(cheat_patched_addresses(&banks, &addrs), 7u);
}

TEST_F(StageImage, RefusalsLeaveTheImageAlone)
{
    struct {
        const char *why;
        int index;
        void (*prepare)(std::vector<uint8_t> &rom);
    } cases[] = {
        {"index 0", 0, nullptr},
        {"index 32", 32, nullptr},
        {"index -1", -1, nullptr},
        {"one byte different", 5, [](std::vector<uint8_t> &r) { r[SITE_AT + 6] = 0xC4; }},
        {"image too short", 5, [](std::vector<uint8_t> &r) { r.resize(SITE_AT + 6); }},
        {"a cheat patch already there", 5, nullptr},
    };
    for (const auto &c : cases) {
        SetUp();
        if (c.prepare) {
            std::vector<uint8_t> image = rom;
            c.prepare(image);
            load(image);
        }
        if (std::string(c.why) == "a cheat patch already there") {
            // 0x0A00 is far from the site: the refusal does not need an overlap.
            ASSERT_TRUE(cheat_add_codes(gg_code(0x01, 0x0A00).c_str()));
        }
        const std::vector<uint8_t> before = rom;
        // Cleared after the preparation, so only stage_apply could set it again.
        dispatch_dirty = false;
        EXPECT_FALSE(stage_apply(c.index)) << c.why;
        EXPECT_EQ(rom, before) << c.why;
        EXPECT_FALSE(dispatch_dirty) << c.why;
    }
}

} // namespace
