// The launcher: a full-window menu for ROM, BIOS, options, mods and cheats.
#pragma once

#include <cstddef>

// Run options given on the command line: they win over the launcher's
// settings, so the hand-over leaves them as they are.
enum : unsigned {
    LAUNCHER_KEEP_SGB = 1u << 0,
    LAUNCHER_KEEP_INTERP = 1u << 1,
    LAUNCHER_KEEP_UNTHROTTLED = 1u << 2,
    LAUNCHER_KEEP_NO_SAVE = 1u << 3,
    LAUNCHER_KEEP_SWAP_AB = 1u << 4,
    LAUNCHER_KEEP_FULLSCREEN = 1u << 5,
    LAUNCHER_KEEP_SCALE = 1u << 6,
    LAUNCHER_KEEP_VIEW = 1u << 7,
    LAUNCHER_KEEP_BIOS = 1u << 8,
};

// What the launcher chose besides the paths and the options it writes itself.
struct LauncherChoice {
    unsigned keep;       // in: LAUNCHER_KEEP_* of the options the command line gave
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
// The settings into opt (but for choice->keep), the paths and the choice;
// launcher_run calls it once PLAY is confirmed.
void launcher_hand_over(char *rom_path, char *bios_path, LauncherChoice *choice);
