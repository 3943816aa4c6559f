// The ROM patch list shared by the cheats, the start stage and the
// dispatcher: every patched byte with the byte it replaced, so that the cheat
// patches can be undone and redone exactly.
#pragma once

#include <cstddef>
#include <cstdint>

struct RomPatch {
    uint32_t offset;  // ROM offset of the patched byte
    uint8_t value;    // the byte written
    uint8_t previous; // the byte in the image when the patch was made
};

constexpr size_t ROM_PATCH_MAX = 8192;

// Forgets every patch (the image is left as it is).
void patches_reset(void);
// Appends a patch of the byte at offset (inside the image) and writes value
// there; false when the list is full.
bool patches_add(uint32_t offset, uint8_t value, uint16_t bank, uint16_t addr);
// Every patch so far becomes permanent: never undone by the cheat switch.
void patches_make_permanent(void);
size_t patches_count(void);
size_t patches_permanent(void);
const RomPatch *patches_list(void);
// Parallel lists of the patches' banks (0 below 0x4000) and addresses.
const uint16_t *patches_banks(void);
const uint16_t *patches_addrs(void);
// Writes the values of patches [from, count) in list order.
void patches_write(size_t from);
// Writes back the previous bytes of the cheat patches, newest first.
void patches_undo_cheats(void);
