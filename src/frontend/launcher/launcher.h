// The launcher: a full-window menu for ROM, BIOS, options, mods and cheats.
#pragma once

#include <cstddef>

// What the launcher chose besides the paths and the options it writes itself.
struct LauncherChoice {
    const char *mods[16];
    int mod_count;
    int stage;           // -1 none
    const char *cheats[64];
    int cheat_count;
    bool dump;
    bool failed;         // no launcher could be shown (no display, no window)
};

// Fills the two 1024-byte buffers; false when the user quit or the launcher
// could not start (choice->failed).
bool launcher_run(const char *mods_dir, char *rom_path, char *bios_path, LauncherChoice *choice);
