// Until the launcher menu exists, starting without arguments does what its
// start screen would with no changes: it finds the ROM and the BIOS under
// their usual names and starts the game with the cheats that are on in the
// cheats file.
#include "frontend/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cheats/cheat_list.h"
#include "frontend/rom_id.h"
#include "frontend/settings_path.h"

namespace {

void copy_path(char *dst, const char *src)
{
    snprintf(dst, 1024, "%s", src ? src : "");
}

} // namespace

bool launcher_run(const char *, char *rom_path, char *bios_path, LauncherChoice *choice)
{
    static CheatEntry cheats[CHEAT_LIST_MAX]; // the choice points into it
    int count = cheats_load(launcher_cheats_path(), cheats, CHEAT_LIST_MAX);
    choice->cheat_count = cheats_enabled_codes(cheats, count, choice->cheats, 64);
    char *rom = rom_find();
    if (!rom) {
        fprintf(stderr, "Put \"%s\" next to the executable or pass its path as an argument.\n",
                rom_default_name());
        return false;
    }
    char *bios = bios_find();
    copy_path(rom_path, rom);
    copy_path(bios_path, bios);
    free(rom);
    free(bios);
    return true;
}
