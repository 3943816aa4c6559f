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
// no path or the file cannot be read. The file's other lines (comments, blank
// lines, text that is no cheat, cheats beyond max) are kept with it, and so
// are the codes of an entry as written when they had to be cut to fit.
int cheats_load(const char *path, CheatEntry *entries, int max);
// Writes the list, all or nothing. Into the file the last load of this path
// read, only the lines of changed entries change (a switched entry only its
// on/off word), removed entries' lines go and new entries follow the entry
// before them; every other line stays byte for byte. A new file gets the
// header and one line per entry. Does not write (and says true) when the
// entries equal what the file holds, and refuses (false) after that load
// found a file it could not read, so that file is never replaced by the
// built-in entries.
bool cheats_save(const char *path, const CheatEntry *entries, int count);
// The last load of this path found a file it could not read (too large,
// unreadable, not a regular file); the built-in entries stand in for it.
bool cheats_file_unreadable(const char *path);
// The last load found more cheats than the list holds (they stay in the file).
bool cheats_file_has_more(void);
// The codes of each entry for a run: as the file wrote them when the entry
// holds them cut, else the entry's own. Valid until the next load or save.
void cheats_whole_codes(const CheatEntry *entries, int count, const char **out);
// The codes are those of one of the supported game's built-in cheats.
bool cheat_list_is_builtin(const char *codes);
// The run's codes (as cheats_whole_codes) of the entries that are on, in list
// order.
int cheats_enabled_codes(const CheatEntry *entries, int count, const char **out, int max);
