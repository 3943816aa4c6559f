// Per-game knowledge of the supported image that the recompiler uses.
#pragma once

#include <cstddef>
#include <cstdint>

struct RomLocation {
    uint16_t bank; // up to 511 (MBC5)
    uint16_t addr;
};

struct FarPointerTable {
    uint16_t addr;
    uint16_t count; // 3-byte entries: bank, address low, address high
};

struct FarCall {
    uint16_t addr;   // routine that calls through a register pair
    uint8_t pair;    // 0 BC, 1 DE, 2 HL, 3 SP
    int8_t bank_reg; // 8-bit register holding the bank (0 B ... 7 A), negative: none
};

struct RomProfile {
    uint32_t crc32;
    const uint16_t *jump_table_calls;
    size_t jump_table_call_count;
    const uint16_t *bank_switch_calls;
    size_t bank_switch_call_count;
    const RomLocation *noreturn_calls;
    size_t noreturn_call_count;
    const RomLocation *extra_entries;
    size_t extra_entry_count;
    const FarPointerTable *far_pointer_tables;
    size_t far_pointer_table_count;
    const FarCall *far_calls;
    size_t far_call_count;
    const RomLocation *known_entries; // sorted by bank, then address
    size_t known_entry_count;
};

extern const RomProfile rom_profile;

// Chosen at start-up by the image's CRC: the supported game gets its
// profiles (recompiler, wide view, start stage, built-in cheats), any other
// game runs on none of them.
void game_select(bool supported);
bool game_supported(void);
// rom_profile for the supported game; for others an empty one with the same
// CRC field.
const RomProfile *game_rom_profile(void);

// Generated from the known-entries file given to the build (may be empty).
extern const RomLocation known_entries_data[];
extern const unsigned known_entries_count;
