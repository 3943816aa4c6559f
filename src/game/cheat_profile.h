// The supported game's built-in cheats and the start-stage patch site.
#pragma once

#include <cstddef>
#include <cstdint>

struct BuiltinCheat {
    const char *name;
    const char *codes;
};

extern const BuiltinCheat builtin_cheats[];
extern const size_t builtin_cheat_count;

// The new-game routine's stage reset, bank 10 0x4013-0x4019.
struct StagePatchSite {
    uint32_t offset;
    uint8_t bank;
    uint16_t addr;
    uint8_t expected[7];
};

extern const StagePatchSite stage_patch_site;

// The seven bytes that store the chosen stage instead of 0.
void stage_patch_bytes(int index, uint8_t out[7]);
