#include "game/cheat_profile.h"

const BuiltinCheat builtin_cheats[] = {
    {"NEVER LOSE A BOUT", "008-DDB-EAE"},
    {"FREEZE STAGE TIMER", "00F-ECE-EAE"},
};
const size_t builtin_cheat_count = sizeof builtin_cheats / sizeof builtin_cheats[0];

// xor a; ld ($C3F0),a; ld ($C3F1),a -- 0xC3F0 holds the index of the stage
// being started.
const StagePatchSite stage_patch_site = {0x28013, 10, 0x4013, {0xAF, 0xEA, 0xF0, 0xC3, 0xEA, 0xF1, 0xC3}};

void stage_patch_bytes(int index, uint8_t out[7])
{
    // ld a,index; ld ($C3F0),a; xor a; nop -- same length, and A leaves
    // as 0 as before
    const uint8_t bytes[7] = {0x3E, (uint8_t)index, 0xEA, 0xF0, 0xC3, 0xAF, 0x00};
    for (int i = 0; i < 7; i++)
        out[i] = bytes[i];
}
