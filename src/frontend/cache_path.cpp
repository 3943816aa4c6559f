// Cache folder location (the XDG base directory rules).
#include "frontend/cache_path.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct CachePath {
    bool computed;
    bool have;
    char folder[1024];
} cp;

const char APP_FOLDER[] = "quendrill-recomp";

bool set_folder(const char *base, const char *middle)
{
    // a longer path would name another folder once cut: no folder
    return snprintf(cp.folder, sizeof cp.folder, "%s%s/%s", base, middle, APP_FOLDER) < (int)sizeof cp.folder;
}

bool absolute(const char *p)
{
#ifdef _WIN32
    return p[0] && (p[0] == '/' || p[0] == '\\' || p[1] == ':');
#else
    return p[0] == '/';
#endif
}

} // namespace

const char *cache_folder(void)
{
    if (!cp.computed) {
        cp.computed = true;
        // a relative XDG_CACHE_HOME is invalid and ignored, as the rules say
        const char *xdg = getenv("XDG_CACHE_HOME");
#ifdef _WIN32
        const char *home = getenv("LOCALAPPDATA");
        const char *middle = "";
#else
        const char *home = getenv("HOME");
        const char *middle = "/.cache";
#endif
        if (xdg && absolute(xdg))
            cp.have = set_folder(xdg, "");
        else if (home && absolute(home))
            cp.have = set_folder(home, middle);
    }
    return cp.have ? cp.folder : nullptr;
}
