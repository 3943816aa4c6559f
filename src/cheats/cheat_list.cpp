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

// strndup, which not every C library has.
char *copy_text(const char *p, size_t max)
{
    const char *nul = static_cast<const char *>(memchr(p, '\0', max));
    const size_t n = nul ? (size_t)(nul - p) : max;
    char *s = static_cast<char *>(malloc(n + 1));
    if (s) {
        memcpy(s, p, n);
        s[n] = '\0';
    }
    return s;
}

// What the last load of a path found, so that saving the same list again
// writes nothing and an unreadable file is never overwritten.
struct CheatList {
    char path[1024];
    bool known;
    bool locked;
    CheatEntry loaded[CHEAT_LIST_MAX];
    int loaded_count;
    // The file's text from the first cheat that did not fit in the list on:
    // written back after the list, so a longer file loses nothing.
    char *rest;
    size_t rest_len;
    // For an entry whose name or codes were cut to fit: its line as written
    // (after "on "/"off "), which a save writes back instead of the cut text.
    char *uncut[CHEAT_LIST_MAX];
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

// *was_cut: the name or the codes did not fit; [*body, *body_end) is then the
// line after its "on "/"off ".
void parse_line(const char *b, const char *e, CheatEntry *out, bool *stored, bool *was_cut, const char **body,
                const char **body_end)
{
    *stored = false;
    *was_cut = false;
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
    *body = b;
    *body_end = e;
    const char *eq = nullptr;
    for (const char *p = b; p < e; p++)
        if (*p == '=')
            eq = p;
    const char *rest = b;
    if (eq) {
        const char *nb = b, *ne = eq;
        trim(&nb, &ne);
        copy_cut(entry.name, sizeof entry.name, nb, ne);
        *was_cut = (size_t)(ne - nb) >= sizeof entry.name;
        rest = eq + 1;
    }
    const char *cb = rest, *ce = e;
    trim(&cb, &ce);
    const char *cut = whole_codes_end(cb, ce, sizeof entry.codes - 1);
    if (cut != ce)
        fprintf(stderr, "cheats: the codes of \"%.63s\" are longer than %zu characters; the last ones are left out\n",
                entry.name[0] ? entry.name : "(no name)", sizeof entry.codes - 1);
    *was_cut = *was_cut || cut != ce;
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

void keep_rest(const char *b, const char *e)
{
    free(cl.rest);
    cl.rest = nullptr;
    cl.rest_len = 0;
    if (b >= e)
        return;
    cl.rest = static_cast<char *>(malloc((size_t)(e - b)));
    if (!cl.rest)
        return;
    memcpy(cl.rest, b, (size_t)(e - b));
    cl.rest_len = (size_t)(e - b);
}

void forget_uncut(void)
{
    for (char *&u : cl.uncut) {
        free(u);
        u = nullptr;
    }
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
    keep_rest(nullptr, nullptr);
    forget_uncut();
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
    bool more = false;       // a cheat line after the list is full
    const char *full_at = p; // where the text after the list's last entry begins
    while (p < end && !more) {
        const char *e = p;
        while (e < end && *e != '\r' && *e != '\n')
            e++;
        bool stored, cut;
        const char *body = nullptr, *body_end = nullptr;
        CheatEntry spare;
        parse_line(p, e, n < max ? &entries[n] : &spare, &stored, &cut, &body, &body_end);
        if (n < max) {
            if (stored && cut && n < CHEAT_LIST_MAX)
                cl.uncut[n] = copy_text(body, (size_t)(body_end - body)); // a NUL inside ends it early, as on load
            n += stored;
            if (stored)
                full_at = e;
        } else if ((more = stored)) {
            // everything after the list's last line, comments included
            if (full_at < end && *full_at == '\r')
                full_at++;
            if (full_at < end && *full_at == '\n')
                full_at++;
            keep_rest(full_at, end);
        }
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
    const bool same_file = cl.known && !strcmp(cl.path, path);
    const bool rest = same_file && cl.rest;
    // each entry still holding what a cut line gave is written as that line
    char *uncut[CHEAT_LIST_MAX] = {};
    bool used[CHEAT_LIST_MAX] = {};
    size_t cap = (size_t)count * 280 + 512 + (rest ? cl.rest_len : 0);
    for (int i = 0; same_file && i < count && i < CHEAT_LIST_MAX; i++)
        for (int j = 0; j < cl.loaded_count; j++)
            if (cl.uncut[j] && !used[j] && !strncmp(entries[i].name, cl.loaded[j].name, sizeof entries[i].name) &&
                !strncmp(entries[i].codes, cl.loaded[j].codes, sizeof entries[i].codes)) {
                used[j] = true;
                uncut[i] = cl.uncut[j];
                cap += strlen(uncut[i]);
                break;
            }
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf)
        return false;
    size_t len = (size_t)snprintf(buf, cap, "%s", HEADER);
    for (int i = 0; i < count; i++) {
        const char *on = entries[i].on ? "on" : "off";
        if (i < CHEAT_LIST_MAX && uncut[i])
            len += (size_t)snprintf(buf + len, cap - len, "%s %s\n", on, uncut[i]);
        else
            len += (size_t)snprintf(buf + len, cap - len, "%s %.63s = %.191s\n", on, entries[i].name,
                                    entries[i].codes);
    }
    if (rest) {
        memcpy(buf + len, cl.rest, cl.rest_len);
        len += cl.rest_len;
    }
    bool ok = file_write(path, buf, len);
    free(buf);
    if (ok) {
        // the cut lines now stand in the file in the list's new order
        char *kept[CHEAT_LIST_MAX] = {};
        for (int i = 0; i < count && i < CHEAT_LIST_MAX; i++)
            kept[i] = uncut[i];
        for (int j = 0; j < CHEAT_LIST_MAX; j++)
            if (!used[j])
                free(cl.uncut[j]);
        memcpy(cl.uncut, kept, sizeof kept);
        remember(path, false, entries, count);
    }
    return ok;
}

bool cheats_file_unreadable(const char *path)
{
    return cl.known && cl.locked && strcmp(cl.path, path) == 0;
}

bool cheats_file_has_more(void)
{
    return cl.rest != nullptr;
}

int cheats_enabled_codes(const CheatEntry *entries, int count, const char **out, int max)
{
    int n = 0;
    for (int i = 0; i < count && n < max; i++)
        if (entries[i].on && entries[i].codes[0])
            out[n++] = entries[i].codes;
    return n;
}
