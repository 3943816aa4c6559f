// The launcher's settings record and "launcher.ini".
#pragma once

#include <cstddef>

constexpr int LAUNCHER_MAX_MODS = 16;
constexpr int LAUNCHER_MOD_NAME = 128; // bytes per name, terminator included
constexpr int LAUNCHER_PATH = 1024;

struct LauncherSettings {
    char rom[LAUNCHER_PATH];
    char bios[LAUNCHER_PATH];
    int hardware;    // 0 SUPER GAME BOY, 1 GAME BOY
    int view;        // VIEW_*
    int scale;       // 0 AUTO, 1-8
    int fullscreen;
    int swap_ab;
    int save;
    int interpreter;
    int uncapped;
    char mods[LAUNCHER_MAX_MODS][LAUNCHER_MOD_NAME]; // highest priority first
    int mod_count;
    int dump;
    int stage;
};

// The launcher's one instance; the screens change its fields directly.
extern LauncherSettings launcher_settings;

void launcher_settings_defaults(LauncherSettings *s);
// Applies the lines of a settings text (terminated) over *s.
void launcher_settings_parse(LauncherSettings *s, const char *text);
// The file's thirteen lines; the length, or 0 when they do not fit.
size_t launcher_settings_format(const LauncherSettings *s, char *buf, size_t size);

// Defaults, then the file when it can be read.
void launcher_settings_load(void);
// The last load found a file it could not read (too large, unreadable, not a
// regular file): saving leaves it as it is.
bool launcher_settings_unreadable(void);
// Writes the whole file unless it holds exactly that text already; a failure
// is a warning on standard error. Never writes over a file the load could
// not read.
void launcher_settings_save(void);
// Remembers the settings as they stand (the launcher's start, after its file
// search): leaving without a change from there leaves the file as it was.
void launcher_settings_mark(void);
bool launcher_settings_changed(void);
// Leaving by QUIT, Escape or the window: the changes are kept, and a file
// nothing was changed for stays byte for byte.
void launcher_settings_save_if_changed(void);
