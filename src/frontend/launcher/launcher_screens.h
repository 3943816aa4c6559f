// What the launcher's screens share: the main screen's rows, the launcher
// state, and the entries of the main screen and its sub-screens.
#pragma once

#include <cstddef>

#include "cheats/cheat_list.h"
#include "cheats/cheats.h"
#include "mods/packs.h"
#include "frontend/settings_path.h"

enum {
    ROW_ROM = 0,
    ROW_BIOS = 1,
    ROW_MODS = 2,
    ROW_CHEATS = 3,
    ROW_HARDWARE = 4,
    ROW_STAGE = 11,
    ROW_PLAY = 12,
    ROW_QUIT = 13,
    ROW_COUNT = 14,
};

// What a click on a main-screen area does.
enum { HIT_ROW = 0, HIT_OPEN = 1, HIT_CLEAR = 2, HIT_PREV = 3, HIT_NEXT = 4, HIT_PLAY = 5, HIT_QUIT = 6 };

constexpr int LAUNCHER_MAX_CHEATS = CHEAT_LIST_MAX;

struct LauncherState {
    int selection;
    CheatEntry cheats[LAUNCHER_MAX_CHEATS];
    int cheat_count;
    bool cheats_loaded; // false when the file exists but could not be read
    const char *mods_dir; // "--mods-dir", or null
    bool start_warning;   // PLAY found what start-up will report: its status stays up
};
extern LauncherState launcher;

// Main screen (launcher_main.cpp). Results: 1 start the game, -1 quit, 0 stay.
void launcher_main_start(void);
void launcher_draw_main(void);
void launcher_open(int row);
int launcher_click(int row, int kind);
int launcher_activate(void);
int launcher_try_play(void);
int launcher_main_loop(void);

// Sub-screens.
void launcher_mods_screen(const char *mods_dir);
void launcher_cheats_screen(void);
