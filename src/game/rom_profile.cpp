// The supported game's recompiler profile and the image check.
#include "game/rom_profile.h"

#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "game/wide_profile.h"
#include "gb.h"

namespace {

const uint16_t jump_table_calls[] = {0x0010, 0x0760};
const uint16_t bank_switch_calls[] = {0x0AA3};
const FarCall far_calls[] = {{0x0A90, 2, 0}, {0x0008, 0, -1}};

} // namespace

const RomProfile rom_profile = {
    QD_ROM_CRC32,
    jump_table_calls, sizeof jump_table_calls / sizeof jump_table_calls[0],
    bank_switch_calls, sizeof bank_switch_calls / sizeof bank_switch_calls[0],
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    far_calls, sizeof far_calls / sizeof far_calls[0],
    known_entries_data, known_entries_count,
};

namespace {

struct Game {
    bool other; // zero-initialised: the supported game until told otherwise
} game;

const RomProfile no_profile = {QD_ROM_CRC32, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, 0,   nullptr, 0, nullptr, 0};

} // namespace

void game_select(bool supported)
{
    game.other = !supported;
    if (!supported)
        wide_profile = {};
}

bool game_supported(void)
{
    return !game.other;
}

const RomProfile *game_rom_profile(void)
{
    return game.other ? &no_profile : &rom_profile;
}

// QD_EXPECT_CRC32 (eight hex digits) stands in for the built-in value so that
// tests and benchmarks can run other images through the normal start-up.
uint32_t expected_rom_crc32(void)
{
    static int have_override = -1;
    static uint32_t override_value;
    if (have_override < 0) {
        const char *env = getenv("QD_EXPECT_CRC32");
        char *end = nullptr;
        have_override = 0;
        if (env && strlen(env) == 8) {
            unsigned long v = strtoul(env, &end, 16);
            if (end && *end == '\0') {
                override_value = (uint32_t)v;
                have_override = 1;
            }
        }
    }
    return have_override ? override_value : rom_profile.crc32;
}
