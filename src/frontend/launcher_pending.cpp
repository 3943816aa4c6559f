// Minimal stand-ins; see launcher_pending.h.
#include "frontend/launcher_pending.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"

// Works out the default mods folder once and keeps it, and lists a folder's subfolders as packs
// sorted by name without regard to case.
const char *mods_default_dir(void)
{
    static char dir[700];
    static bool done;
    if (!done) {
        done = true;
        char *base = SDL_GetBasePath();
        // Without a base path the result is the relative "mods".
        snprintf(dir, sizeof dir, "%smods", base ? base : "");
        SDL_free(base);
    }
    return dir;
}

int mods_list_packs(const char *dir, ModPack *out, int max)
{
    struct Ctx {
        const char *dir;
        ModPack *out;
        int max, n;
    } ctx = {dir, out, max, 0};
    dir_list(
        dir,
        [](const char *name, bool is_dir, void *user) {
            Ctx *c = (Ctx *)user;
            // A leading underscore hides a folder, as with the dump's own _DUMP. The cap applies
            // before the sort, so directory order decides which packs fit.
            if (!is_dir || name[0] == '_' || c->n >= c->max)
                return;
            ModPack &p = c->out[c->n++];
            p = {};
            snprintf(p.folder, sizeof p.folder, "%s", name);
            snprintf(p.name, sizeof p.name, "%s", name);
        },
        &ctx);
    std::sort(out, out + ctx.n, [](const ModPack &a, const ModPack &b) { return strcasecmp(a.folder, b.folder) < 0; });
    return ctx.n;
}
