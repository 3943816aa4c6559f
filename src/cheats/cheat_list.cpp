#include "cheats/cheat_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frontend/file.h"
#include "game/cheat_profile.h"

namespace {

const char HEADER[] = "# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n"
                      "# CODES: GameShark (8 digits, 01VVLLHH: value VV to RAM HHLL) or Game Genie (ABC-DEF or\n"
                      "# ABC-DEF-GHI); several codes separated by spaces or '+'.\n";

const char SEPARATORS[] = " \t,+;";

// One line of the file: its text [begin, end), its line break [end, next),
// and the list entry it gave (-1: a comment, a blank line, any other text,
// or a cheat beyond the list).
struct Line {
    size_t begin, end, next;
    int entry;
};

// An entry of the list as the file gave it.
struct Loaded {
    CheatEntry entry;
    size_t line;
    size_t word, rest;  // where its on/off word and the text after that word begin
    std::string whole;  // its codes as written when the entry holds them cut, else empty
};

// What the last load (or save) of a path found: the file's text line by line,
// so that a save rewrites only the lines of the entries that changed and
// keeps everything else the user wrote where it stood.
struct CheatList {
    std::string path;
    bool known;
    bool locked; // the file is there but could not be read: never replaced
    int max;
    std::string text; // empty: no file yet, a save writes the header first
    size_t start;     // the first line, after a UTF-8 mark
    std::vector<Line> lines;
    std::vector<Loaded> loaded;
    bool more; // cheat lines beyond the list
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

struct Parsed {
    bool stored;
    CheatEntry entry;
    const char *word, *rest;      // the on/off word (possibly none) and the text after it
    const char *codes, *codes_end; // the codes as written
    bool codes_cut;
};

Parsed parse_line(const char *b, const char *e)
{
    Parsed r{};
    trim(&b, &e);
    if (b == e || *b == '#')
        return r;
    r.word = b;
    if (e - b >= 3 && !strncmp(b, "on ", 3)) {
        r.entry.on = 1;
        b += 3;
    } else if (e - b >= 4 && !strncmp(b, "off ", 4)) {
        b += 4;
    }
    r.rest = b;
    const char *eq = nullptr;
    for (const char *p = b; p < e; p++)
        if (*p == '=')
            eq = p;
    const char *rest = b;
    if (eq) {
        const char *nb = b, *ne = eq;
        trim(&nb, &ne);
        copy_cut(r.entry.name, sizeof r.entry.name, nb, ne);
        rest = eq + 1;
    }
    const char *cb = rest, *ce = e;
    trim(&cb, &ce);
    r.codes = cb;
    r.codes_end = ce;
    const char *cut = whole_codes_end(cb, ce, sizeof r.entry.codes - 1);
    r.codes_cut = cut != ce;
    if (cut == cb && cb < ce) // not even the first code fits: shown shortened, and "..." never decodes
        snprintf(r.entry.codes, sizeof r.entry.codes, "%.*s...", (int)(sizeof r.entry.codes - 4), cb);
    else
        copy_cut(r.entry.codes, sizeof r.entry.codes, cb, cut);
    if (!r.entry.codes[0])
        return r;
    if (!r.entry.name[0])
        copy_cut(r.entry.name, sizeof r.entry.name, r.entry.codes, r.entry.codes + strlen(r.entry.codes));
    r.stored = true;
    return r;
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

void remember(const char *path, bool locked, int max)
{
    cl.path = path;
    cl.known = true;
    cl.locked = locked;
    cl.max = max;
}

void forget(void)
{
    cl.known = false;
    cl.locked = false;
    cl.text.clear();
    cl.start = 0;
    cl.lines.clear();
    cl.loaded.clear();
    cl.more = false;
}

// Splits cl.text into lines (a CR LF pair is one break) and fills the list
// from its cheat lines, at most max.
int parse_text(CheatEntry *entries, int max)
{
    const char *t = cl.text.data();
    const size_t size = cl.text.size(); // a NUL byte inside the file ends no more than its line
    size_t p = 0;
    // Notepad's UTF-8 mark before the first line would turn its "on " off
    if (size >= 3 && !memcmp(t, "\xEF\xBB\xBF", 3))
        p = 3;
    cl.start = p;
    int n = 0;
    while (p < size) {
        size_t e = p;
        while (e < size && t[e] != '\r' && t[e] != '\n')
            e++;
        size_t next = e;
        if (e < size)
            next = e + 1 + (t[e] == '\r' && e + 1 < size && t[e + 1] == '\n');
        Line line{p, e, next, -1};
        const Parsed r = parse_line(t + p, t + e);
        if (r.stored && n < max) {
            entries[n] = r.entry;
            cl.loaded.push_back(Loaded{r.entry, cl.lines.size(), (size_t)(r.word - t), (size_t)(r.rest - t),
                                       r.codes_cut ? std::string(r.codes, r.codes_end) : std::string()});
            line.entry = n++;
        } else if (r.stored) {
            cl.more = true;
        }
        cl.lines.push_back(line);
        p = next;
    }
    return n;
}

bool same_text(const CheatEntry &a, const CheatEntry &b)
{
    return !strncmp(a.name, b.name, sizeof a.name) && !strncmp(a.codes, b.codes, sizeof a.codes);
}

bool same_entry(const CheatEntry &a, const CheatEntry &b)
{
    return (a.on != 0) == (b.on != 0) && same_text(a, b);
}

// For each list entry, the loaded entry with its name and codes (the first
// one not taken by an earlier entry), or -1 for an entry the file never had.
std::vector<int> match_loaded(const CheatEntry *entries, int count)
{
    std::vector<int> match((size_t)count, -1);
    std::vector<bool> used(cl.loaded.size());
    for (int i = 0; i < count; i++)
        for (size_t j = 0; j < cl.loaded.size(); j++)
            if (!used[j] && same_text(entries[i], cl.loaded[j].entry)) {
                used[j] = true;
                match[(size_t)i] = (int)j;
                break;
            }
    return match;
}

std::string formatted(const CheatEntry &e)
{
    char line[280];
    snprintf(line, sizeof line, "%s %.63s = %.191s", e.on ? "on" : "off", e.name, e.codes);
    return line;
}

// The text being written, line by line: a line that had no break (the
// file's last) gets one when another line follows it.
struct Out {
    std::string s;
    std::string newline;
    bool open = false;
    void add(const std::string &line, const std::string &brk)
    {
        if (open)
            s += newline;
        s += line;
        s += brk;
        open = brk.empty();
    }
};

std::string fresh_text(const CheatEntry *entries, int count)
{
    std::string s = HEADER;
    for (int i = 0; i < count; i++)
        s += formatted(entries[i]) + "\n";
    return s;
}

// The file as it was, with the list put into it: every entry the file had
// keeps its line (only its on/off word changes when it was switched), in the
// places of the kept lines, taken in list order; a new entry follows the one
// before it in the list; the lines of removed entries go; every other line
// stays as it was.
std::string relayout(const CheatEntry *entries, int count)
{
    const std::vector<int> match = match_loaded(entries, count);
    const size_t n = cl.loaded.size();
    std::vector<bool> kept(n);
    for (int j : match)
        if (j >= 0)
            kept[(size_t)j] = true;
    std::vector<size_t> slots; // loaded entries whose lines stay, in file order
    for (size_t j = 0; j < n; j++)
        if (kept[j])
            slots.push_back(j);
    std::vector<int> at(n, -1);                // the list entry written in loaded j's line
    std::vector<std::vector<int>> after(n);     // new entries written after it
    std::vector<int> front;                     // new entries before the first kept line
    size_t s = 0;
    int last = -1;
    for (int i = 0; i < count; i++) {
        if (match[(size_t)i] >= 0) {
            last = (int)slots[s++];
            at[(size_t)last] = i;
        } else if (last >= 0) {
            after[(size_t)last].push_back(i);
        } else {
            front.push_back(i);
        }
    }

    const std::string &t = cl.text;
    Out out;
    out.newline = "\n";
    for (const Line &l : cl.lines)
        if (l.next > l.end) {
            out.newline = t.substr(l.end, l.next - l.end);
            break;
        }
    out.s = t.substr(0, cl.start);
    bool front_done = false;
    auto put_front = [&]() {
        if (!front_done)
            for (int i : front)
                out.add(formatted(entries[i]), out.newline);
        front_done = true;
    };
    for (const Line &l : cl.lines) {
        const std::string brk = t.substr(l.end, l.next - l.end);
        if (l.entry < 0) {
            out.add(t.substr(l.begin, l.end - l.begin), brk);
            continue;
        }
        const int i = at[(size_t)l.entry];
        if (i < 0)
            continue; // removed
        put_front();
        const CheatEntry &e = entries[i];
        const Loaded &src = cl.loaded[(size_t)match[(size_t)i]];
        const Line &from = cl.lines[src.line];
        if ((src.entry.on != 0) == (e.on != 0))
            out.add(t.substr(from.begin, from.end - from.begin), brk);
        else
            out.add(t.substr(from.begin, src.word - from.begin) + (e.on ? "on " : "off ") +
                        t.substr(src.rest, from.end - src.rest),
                    brk);
        for (int k : after[(size_t)l.entry])
            out.add(formatted(entries[k]), out.newline);
    }
    put_front();
    // a file left without any line would read as missing: the built-in
    // cheats would come back
    return out.s.empty() ? std::string(HEADER) : out.s;
}

} // namespace

int cheats_load(const char *path, CheatEntry *entries, int max)
{
    if (max < 0)
        max = 0;
    forget();
    size_t size = 0;
    uint8_t *data = path ? file_read(path, &size, CHEATS_FILE_MAX) : nullptr;
    if (!data) {
        const int n = builtin_entries(entries, max);
        if (path) {
            const bool locked = file_present(path);
            if (locked)
                fprintf(stderr, "cheats: cannot read %s; using the built-in cheats and leaving the file alone\n",
                        path);
            remember(path, locked, max);
            for (int i = 0; i < n; i++) // saved unchanged, they create no file
                cl.loaded.push_back(Loaded{entries[i], 0, 0, 0, {}});
        }
        return n;
    }
    cl.text.assign(reinterpret_cast<const char *>(data), size);
    free(data);
    remember(path, false, max);
    const int n = parse_text(entries, max);
    if (cl.more)
        fprintf(stderr, "cheats: %s holds more than %d cheats; only the first %d are used\n", path, max, max);
    return n;
}

bool cheats_save(const char *path, const CheatEntry *entries, int count)
{
    if (!path)
        return false;
    if (count < 0)
        count = 0;
    const bool same_file = cl.known && cl.path == path;
    if (same_file) {
        if (cl.locked) {
            fprintf(stderr, "cheats: %s could not be read, so it is not replaced\n", path);
            return false;
        }
        bool same = (size_t)count == cl.loaded.size();
        for (int i = 0; same && i < count; i++)
            same = same_entry(entries[i], cl.loaded[(size_t)i].entry);
        if (same)
            return true;
    }
    std::string text = same_file && !cl.text.empty() ? relayout(entries, count) : fresh_text(entries, count);
    if (!file_write(path, text.data(), text.size()))
        return false;
    // the file now holds this text: the next save changes it, not the old one
    const int max = same_file ? cl.max : CHEAT_LIST_MAX;
    forget();
    cl.text = std::move(text);
    remember(path, false, max);
    std::vector<CheatEntry> scratch((size_t)max);
    parse_text(scratch.data(), max);
    return true;
}

bool cheats_file_unreadable(const char *path)
{
    return cl.known && cl.locked && cl.path == path;
}

bool cheats_file_has_more(void)
{
    return cl.more;
}

void cheats_whole_codes(const CheatEntry *entries, int count, const char **out)
{
    const std::vector<int> match = match_loaded(entries, count);
    for (int i = 0; i < count; i++) {
        const int j = match[(size_t)i];
        out[i] = j >= 0 && !cl.loaded[(size_t)j].whole.empty() ? cl.loaded[(size_t)j].whole.c_str() : entries[i].codes;
    }
}

int cheats_enabled_codes(const CheatEntry *entries, int count, const char **out, int max)
{
    if (count <= 0)
        return 0;
    std::vector<const char *> codes((size_t)count);
    cheats_whole_codes(entries, count, codes.data());
    int n = 0;
    for (int i = 0; i < count && n < max; i++)
        if (entries[i].on && entries[i].codes[0])
            out[n++] = codes[(size_t)i];
    return n;
}

bool cheat_list_is_builtin(const char *codes)
{
    for (size_t i = 0; i < builtin_cheat_count; i++)
        if (strcmp(codes, builtin_cheats[i].codes) == 0)
            return true;
    return false;
}
