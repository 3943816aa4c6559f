// Settings and cheats file locations.
#include "frontend/settings_path.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct SettingsPath {
    bool computed;
    bool have;
    char settings[1024];
    char cheats[1024];
} sp;

} // namespace

const char *launcher_settings_path(void)
{
    if (!sp.computed) {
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

const char *launcher_cheats_path(void)
{
    const char *settings = launcher_settings_path();
    if (!settings)
        return nullptr;
    const char *slash = strrchr(settings, '/');
    const char *back = strrchr(settings, '\\');
    const char *sep = slash > back ? slash : back;
    size_t dir = sep ? (size_t)(sep - settings) + 1 : 0;
    if (dir + sizeof "cheats.txt" > sizeof sp.cheats)
        return nullptr;
    memcpy(sp.cheats, settings, dir);
    memcpy(sp.cheats + dir, "cheats.txt", sizeof "cheats.txt");
    return sp.cheats;
}
