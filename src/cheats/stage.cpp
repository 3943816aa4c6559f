/*
 * Converts stage names to indexes and back, and patches seven image bytes for a chosen index, with
 * a dispatcher rebuild so that native functions holding the old bytes stop running.
 */
#include "cheats/stage.h"

#include <cstdint>
#include <cstdio>

#include "cheats/patches.h"
#include "cpu/dispatch.h"
#include "game/cheat_profile.h"
#include "gb.h"

int stage_parse(const char *text)
{
    int w = 0, s = 0;
    if (!text || sscanf(text, "%d-%d", &w, &s) != 2)
        return -1;
    if (w < 1 || w > 8 || s < 1 || s > 4)
        return -1;
    return (w - 1) * 4 + (s - 1);
}

void stage_name(int index, char *buf, size_t size)
{
    int w = index / 4 + 1, s = index % 4 + 1;
    if (index % 4 == 3)
        snprintf(buf, size, "%d-%d BOSS", w, 4);
    else
        snprintf(buf, size, "%d-%d ENEMY %d", w, s, s);
}

int stage_step(int index, int direction)
{
    int w = index / 4;
    // From 2-3 (index 6) a step back gives 2-1 (4), and from there 1-1 (0).
    if (direction < 0)
        w = index % 4 == 0 ? w - 1 : w;
    else if (direction > 0)
        w = w + 1;
    if (w < 0)
        return 0;
    if (w >= STAGE_COUNT / 4)
        return STAGE_COUNT - 1;
    return w * 4;
}

bool stage_apply(int index)
{
    const StagePatchSite &site = stage_patch_site;
    if (index < 1 || index >= STAGE_COUNT)
        return false;
    // The whole list is made permanent below, so a cheat patch in it could no longer be undone.
    if (patches_count() != patches_permanent())
        return false;
    if (!gb.rom || gb.rom_size <= site.offset + 6)
        return false;
    for (int i = 0; i < 7; i++)
        if (gb.rom[site.offset + i] != site.expected[i])
            return false;
    // Room for all seven is settled first, since a partial patch would leave a broken instruction
    // sequence.
    if (patches_count() + 7 > ROM_PATCH_MAX)
        return false;
    uint8_t bytes[7];
    stage_patch_bytes(index, bytes);
    for (int i = 0; i < 7; i++)
        patches_add(site.offset + (uint32_t)i, bytes[i], site.bank, (uint16_t)(site.addr + i));
    patches_make_permanent();
    dispatch_request_rebuild();
    return true;
}
