// Minimal stand-ins; see launcher_pending.h.
#include "frontend/launcher_pending.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"

namespace {

const char HEADER[] = "# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n"
                      "# CODES: GameShark (8 digits, 01VVLLHH: value VV to RAM HHLL) or Game Genie (ABC-DEF or\n"
                      "# ABC-DEF-GHI); several codes separated by spaces or '+'.\n";

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

} // namespace

int cheats_load(const char *path, CheatEntry *e, int max)
{
    size_t size = 0;
    uint8_t *data = path ? file_read(path, &size, 1 << 20) : nullptr;
    if (!data) {
        const CheatEntry builtin[2] = {{0, "NEVER LOSE A BOUT", "008-DDB-EAE"}, {0, "FREEZE STAGE TIMER", "00F-ECE-EAE"}};
        int n = std::min(std::max(max, 0), 2);
        for (int i = 0; i < n; i++)
            e[i] = builtin[i];
        return n;
    }
    std::string text((const char *)data, size);
    free(data);
    int count = 0;
    size_t pos = 0;
    while (pos < text.size() && count < max) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        CheatEntry c = {};
        if (line.rfind("on ", 0) == 0) {
            c.on = 1;
            line = line.substr(3);
        } else if (line.rfind("off ", 0) == 0) {
            line = line.substr(4);
        }
        size_t eq = line.rfind('=');
        std::string name = eq == std::string::npos ? "" : trim(line.substr(0, eq));
        std::string codes = trim(eq == std::string::npos ? line : line.substr(eq + 1));
        if (codes.empty())
            continue;
        snprintf(c.codes, sizeof c.codes, "%s", codes.c_str());
        snprintf(c.name, sizeof c.name, "%s", name.empty() ? codes.c_str() : name.c_str());
        e[count++] = c;
    }
    return count;
}

bool cheats_save(const char *path, const CheatEntry *e, int count)
{
    if (!path)
        return false;
    std::string out = HEADER;
    for (int i = 0; i < count; i++)
        out += std::string(e[i].on ? "on" : "off") + " " + e[i].name + " = " + e[i].codes + "\n";
    return file_write(path, out.data(), out.size());
}

bool cheat_validate(const char *text, char *msg, size_t size)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%s", text);
    char *save = nullptr;
    int tokens = 0;
    for (char *t = strtok_r(buf, " \t,+;", &save); t; t = strtok_r(nullptr, " \t,+;", &save), tokens++) {
        int digits = 0;
        bool bad = false;
        for (char *p = t; *p; p++) {
            if (*p == '-')
                continue;
            if (!isxdigit((unsigned char)*p))
                bad = true;
            digits++;
        }
        if (bad) {
            snprintf(msg, size, "NOT A CODE: %.20s", t);
            return false;
        }
        if (digits != 6 && digits != 8 && digits != 9) {
            snprintf(msg, size, "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: %.20s", t);
            return false;
        }
    }
    if (!tokens) {
        snprintf(msg, size, "NO CODE ENTERED");
        return false;
    }
    return true;
}

int stage_step(int index, int direction)
{
    int w = index / 4;
    int nw = direction < 0 ? (index % 4 == 0 ? w - 1 : w) : direction > 0 ? w + 1 : w;
    if (nw < 0)
        return 0;
    if (nw >= 8)
        return 31;
    return nw * 4;
}

const char *mods_default_dir(void)
{
    static char dir[700];
    static bool done;
    if (!done) {
        done = true;
        char *base = SDL_GetBasePath();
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

int pads_init(const char *)
{
    return 0;
}

void pads_handle_event(const SDL_Event *) {}

uint8_t pads_read_all(void)
{
    return 0;
}
