/*
 * Patches gb.rom in place and logs each change; undoing leaves the log intact, so patches_write
 * can put the same bytes back.
 */
#include "cheats/patches.h"

#include "gb.h"

namespace {

struct Patches {
    RomPatch list[ROM_PATCH_MAX];
    uint16_t banks[ROM_PATCH_MAX];
    uint16_t addrs[ROM_PATCH_MAX];
    size_t count;
    // Entries below this index are permanent, those from it up to count are cheats.
    size_t permanent;
} p;

} // namespace

void patches_reset(void)
{
    p.count = 0;
    p.permanent = 0;
}

bool patches_add(uint32_t offset, uint8_t value, uint16_t bank, uint16_t addr)
{
    if (p.count == ROM_PATCH_MAX || offset >= gb.rom_size)
        return false;
    // Must read the old byte before the write below.
    p.list[p.count] = RomPatch{offset, value, gb.rom[offset]};
    p.banks[p.count] = bank;
    p.addrs[p.count] = addr;
    p.count++;
    gb.rom[offset] = value;
    return true;
}

void patches_make_permanent(void)
{
    p.permanent = p.count;
}

size_t patches_count(void)
{
    return p.count;
}

size_t patches_permanent(void)
{
    return p.permanent;
}

const RomPatch *patches_list(void)
{
    return p.list;
}

const uint16_t *patches_banks(void)
{
    return p.banks;
}

const uint16_t *patches_addrs(void)
{
    return p.addrs;
}

void patches_write(size_t from)
{
    for (size_t i = from; i < p.count; i++)
        gb.rom[p.list[i].offset] = p.list[i].value;
}

void patches_undo_cheats(void)
{
    // Two patches turning 10 into 20, then 30, saved 10 and 20; only backwards does 10 end up
    // restored.
    for (size_t i = p.count; i > p.permanent; i--)
        gb.rom[p.list[i - 1].offset] = p.list[i - 1].previous;
}
