// The named cheat list and its file, "cheats.txt".
#pragma once

#include <cstddef>
#include <cstdint>

struct CheatEntry {
    uint8_t on;
    char name[64];   // at most 63 visible
    char codes[192]; // at most 191 visible; codes separated by " \t,+;"
};

constexpr int CHEAT_LIST_MAX = 64;
constexpr size_t CHEATS_FILE_MAX = 1048576;

// Fills at most max entries in file order; the built-in entries when there is
// no path or the file cannot be read. The lines from the first cheat that
// does not fit on are kept aside and saved back after the list.
int cheats_load(const char *path, CheatEntry *entries, int max);
// Writes the header and every entry, all or nothing. Does not write (and
// says true) when the entries equal what the last load of this path gave,
// and refuses (false) after that load found a file it could not read, so
// that file is never replaced by the built-in entries.
bool cheats_save(const char *path, const CheatEntry *entries, int count);
// The last load of this path found a file it could not read (too large,
// unreadable, not a regular file); the built-in entries stand in for it.
bool cheats_file_unreadable(const char *path);
// The last load kept lines aside: the file holds more cheats than the list.
bool cheats_file_has_more(void);
// Pointers to the codes of the entries that are on, in list order.
int cheats_enabled_codes(const CheatEntry *entries, int count, const char **out, int max);
