#include "cheats/cheat_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "frontend/file.h"
#include "game/cheat_profile.h"

namespace {

const char HEADER[] = "# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n"
                      "# CODES: GameShark (8 digits, 01VVLLHH: value VV to RAM HHLL) or Game Genie (ABC-DEF or\n"
                      "# ABC-DEF-GHI); several codes separated by spaces or '+'.\n";

const char SEPARATORS[] = " \t,+;";

// What the last load of a path found, so that saving the same list again
// writes nothing and an unreadable file is never overwritten.
struct CheatList {
    char path[1024];
    bool known;
    bool locked;
    CheatEntry loaded[CHEAT_LIST_MAX];
    int loaded_count;
} cl;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// [*b, *e) trimmed at both ends.
void trim(const char **b, const char **e)
{
    while (*b < *e && is_space(**b))
        (*b)++;
    while (*e > *b && is_space((*e)[-1]))
        (*e)--;
}

void copy_cut(char *dst, size_t size, const char *b, const char *e)
{
    size_t n = (size_t)(e - b);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, b, n);
    dst[n] = '\0';
}

// Codes longer than the entry holds are cut after the last whole code that
// fits: a code cut in the middle could still decode, to another code (a
// nine-digit Game Genie code cut to six digits patches every bank).
const char *whole_codes_end(const char *b, const char *e, size_t room)
{
    if ((size_t)(e - b) <= room)
        return e;
    const char *end = b + room;
    if (!strchr(SEPARATORS, *end))
        while (end > b && !strchr(SEPARATORS, end[-1]))
            end--;
    // no separators left dangling at the end either: the codes read back
    // from the file as they are held
    while (end > b && strchr(SEPARATORS, end[-1]))
        end--;
    return end;
}

void parse_line(const char *b, const char *e, CheatEntry *out, bool *stored)
{
    *stored = false;
    trim(&b, &e);
    if (b == e || *b == '#')
        return;
    CheatEntry entry{};
    if (e - b >= 3 && !strncmp(b, "on ", 3)) {
        entry.on = 1;
        b += 3;
    } else if (e - b >= 4 && !strncmp(b, "off ", 4)) {
        b += 4;
    }
    const char *eq = nullptr;
    for (const char *p = b; p < e; p++)
        if (*p == '=')
            eq = p;
    const char *rest = b;
    if (eq) {
        const char *nb = b, *ne = eq;
        trim(&nb, &ne);
        copy_cut(entry.name, sizeof entry.name, nb, ne);
        rest = eq + 1;
    }
    const char *cb = rest, *ce = e;
    trim(&cb, &ce);
    const char *cut = whole_codes_end(cb, ce, sizeof entry.codes - 1);
    if (cut != ce)
        fprintf(stderr, "cheats: the codes of \"%.63s\" are longer than %zu characters; the last ones are left out\n",
                entry.name[0] ? entry.name : "(no name)", sizeof entry.codes - 1);
    copy_cut(entry.codes, sizeof entry.codes, cb, cut);
    if (!entry.codes[0])
        return;
    if (!entry.name[0])
        copy_cut(entry.name, sizeof entry.name, entry.codes, entry.codes + strlen(entry.codes));
    *out = entry;
    *stored = true;
}

int builtin_entries(CheatEntry *entries, int max)
{
    int n = 0;
    for (size_t i = 0; i < builtin_cheat_count && n < max; i++, n++) {
        entries[n] = CheatEntry{};
        snprintf(entries[n].name, sizeof entries[n].name, "%s", builtin_cheats[i].name);
        snprintf(entries[n].codes, sizeof entries[n].codes, "%s", builtin_cheats[i].codes);
    }
    return n;
}

// A file that is there but gave nothing (unreadable, too large) must stay as
// it is; a missing or empty one holds nothing to lose.
bool file_present(const char *path)
{
    std::error_code ec;
    const std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t *>(path))); // UTF-8 everywhere
    if (!std::filesystem::exists(p, ec))
        return (bool)ec; // cannot even tell: keep it
    uintmax_t size = std::filesystem::file_size(p, ec);
    return ec || size != 0;
}

void remember(const char *path, bool locked, const CheatEntry *entries, int count)
{
    cl.known = snprintf(cl.path, sizeof cl.path, "%s", path) < (int)sizeof cl.path;
    cl.locked = locked;
    cl.loaded_count = count < CHEAT_LIST_MAX ? count : CHEAT_LIST_MAX;
    memcpy(cl.loaded, entries, (size_t)cl.loaded_count * sizeof(CheatEntry));
}

bool same_entry(const CheatEntry &a, const CheatEntry &b)
{
    return (a.on != 0) == (b.on != 0) && !strncmp(a.name, b.name, sizeof a.name) &&
           !strncmp(a.codes, b.codes, sizeof a.codes);
}

} // namespace

int cheats_load(const char *path, CheatEntry *entries, int max)
{
    if (max < 0)
        max = 0;
    size_t size = 0;
    uint8_t *data = path ? file_read(path, &size, CHEATS_FILE_MAX) : nullptr;
    if (!data) {
        int n = builtin_entries(entries, max);
        if (path) {
            bool locked = file_present(path);
            if (locked)
                fprintf(stderr, "cheats: cannot read %s; using the built-in cheats and leaving the file alone\n",
                        path);
            remember(path, locked, entries, n);
        }
        return n;
    }
    char *text = static_cast<char *>(realloc(data, size + 1));
    if (!text) {
        free(data);
        remember(path, true, entries, 0);
        return builtin_entries(entries, max);
    }
    text[size] = '\0';
    int n = 0;
    const char *end = text + size; // a NUL byte inside the file ends no more than its line
    const char *p = text;
    // Notepad's UTF-8 mark before the first line would turn its "on " off
    if (size >= 3 && !memcmp(p, "\xEF\xBB\xBF", 3))
        p += 3;
    bool more = false; // a cheat line after the list is full
    while (p < end && !more) {
        const char *e = p;
        while (e < end && *e != '\r' && *e != '\n')
            e++;
        bool stored;
        CheatEntry spare;
        parse_line(p, e, n < max ? &entries[n] : &spare, &stored);
        if (n < max)
            n += stored;
        else
            more = stored;
        p = e + 1;
    }
    if (more)
        fprintf(stderr, "cheats: %s holds more than %d cheats; only the first %d are used\n", path, max,
                max);
    free(text);
    remember(path, false, entries, n);
    return n;
}

bool cheats_save(const char *path, const CheatEntry *entries, int count)
{
    if (!path)
        return false;
    if (count < 0)
        count = 0;
    if (cl.known && !strcmp(cl.path, path)) {
        if (cl.locked) {
            fprintf(stderr, "cheats: %s could not be read, so it is not replaced\n", path);
            return false;
        }
        bool same = count == cl.loaded_count;
        for (int i = 0; same && i < count; i++)
            same = same_entry(entries[i], cl.loaded[i]);
        if (same)
            return true;
    }
    size_t cap = (size_t)count * 280 + 512;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf)
        return false;
    size_t len = (size_t)snprintf(buf, cap, "%s", HEADER);
    for (int i = 0; i < count; i++)
        len += (size_t)snprintf(buf + len, cap - len, "%s %.63s = %.191s\n", entries[i].on ? "on" : "off",
                                entries[i].name, entries[i].codes);
    bool ok = file_write(path, buf, len);
    free(buf);
    if (ok)
        remember(path, false, entries, count);
    return ok;
}

int cheats_enabled_codes(const CheatEntry *entries, int count, const char **out, int max)
{
    int n = 0;
    for (int i = 0; i < count && n < max; i++)
        if (entries[i].on && entries[i].codes[0])
            out[n++] = entries[i].codes;
    return n;
}
