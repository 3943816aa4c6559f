// Settings and cheats file locations.
#include "frontend/settings_path.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Works out the settings path once and derives the cheats path and the data folder from it.
// Callers get pointers into this static object, so they must not free them, and a missing settings
// path makes the other two null as well.
struct SettingsPath {
    bool computed;
    bool have;
    char settings[1024];
    char cheats[1024];
    char folder[1024];
} sp;

// Length of the folder part of path, its last separator included.
size_t folder_length(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    // The later separator ends the folder, whichever kind it is: "a/b\c.ini" gives 4.
    const char *sep = slash > back ? slash : back;
    return sep ? (size_t)(sep - path) + 1 : 0;
}

} // namespace

const char *launcher_settings_path(void)
{
    if (!sp.computed) {
        // Set before the attempt, so a failure is remembered too and not tried again.
        sp.computed = true;
        if (const char *env = getenv("QD_LAUNCHER_CONFIG")) {
            // a longer path would name a different file once cut: no path
            sp.have = snprintf(sp.settings, sizeof sp.settings, "%s", env) < (int)sizeof sp.settings;
        } else if (char *pref = SDL_GetPrefPath("Quendrill", "Quendrill-Recomp")) {
            sp.have = snprintf(sp.settings, sizeof sp.settings, "%slauncher.ini", pref) < (int)sizeof sp.settings;
            SDL_free(pref);
        }
    }
    return sp.have ? sp.settings : nullptr;
}

bool cheats_path_beside(const char *settings, char out[1024])
{
    const size_t dir = folder_length(settings);
    // sizeof counts the terminator, 11 bytes in all, so a folder part of up to 1013 bytes fits.
    if (dir + sizeof "cheats.txt" > 1024)
        return false;
    memcpy(out, settings, dir);
    memcpy(out + dir, "cheats.txt", sizeof "cheats.txt");
    return true;
}

const char *launcher_cheats_path(void)
{
    const char *settings = launcher_settings_path();
    return settings && cheats_path_beside(settings, sp.cheats) ? sp.cheats : nullptr;
}

const char *user_data_folder(void)
{
    const char *settings = launcher_settings_path();
    if (!settings)
        return nullptr;
    const size_t len = folder_length(settings);
    if (!len)
        return nullptr;
    // The settings path with its terminator fits in 1024 bytes, so len is at most 1023 and the
    // terminator below fits too.
    memcpy(sp.folder, settings, len);
    sp.folder[len] = '\0';
    return sp.folder;
}
