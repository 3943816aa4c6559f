// Mod packs: folders of replacement art and sound in one mods folder, their
// "pack.ini", the list the launcher shows, loading at start-up and the F9
// switch.
#pragma once

#include <cstdint>

struct ModPack {
    char folder[128];
    char name[96];
    char author[96];
    char version[32];
    char description[200];
    int scale;    // shown only
    bool indexed; // color = indexed: tile images are grey levels
    int tile_count;
    int border_tile_count; // not counting border.png
    int audio_count;
    bool has_border; // border/border.png exists
    const char *dir; // the mods folder it was listed from (the caller's text)
};

// Reference palettes of a pack's full-colour art ("ref_" keys, default E4).
struct PackPalettes {
    uint8_t bgp, obp0, obp1;
};

// The mods folder: "mods" in the player's data folder (beside launcher.ini,
// where no build step or reinstall reaches), else mods_program_dir().
// Computed once; the launcher shows it, the dump writes into it.
const char *mods_default_dir(void);
// "<base folder>mods", beside the program: still searched, after the default.
const char *mods_program_dir(void);
// The folders packs are looked for in, in order: the given one alone, else
// the default and then the program's (when they differ). Returns the count.
int mods_search_dirs(const char *given_dir, const char *out[2]);
// The first search folder that holds the pack, or null.
const char *mods_find_pack(const char *given_dir, const char *name);
// The packs of all search folders, sorted by folder name (any case); a pack
// in an earlier folder hides one of the same name in a later one.
int mods_list_all(const char *given_dir, ModPack *out, int max);
void mods_read_pack(const char *mods_dir, const char *folder, ModPack *out);
// The packs of the folder sorted by folder name (any case), at most max.
int mods_list_packs(const char *mods_dir, ModPack *out, int max);
// Loads the named packs, names[0] with the highest priority, from mods_dir,
// or from the search folders when it is null; returns the number loaded.
int mods_init(const char *mods_dir, const char *const *names, int count);
void mods_toggle(void);
// Mods are on (F9) and something was loaded.
bool mods_active(void);
// Only plain folder names may name a pack: no separators, no "..", and no
// leading "_" (folders such as "_dump" are not packs).
bool mods_pack_name_ok(const char *name);
// Test aid: back to the state at program start.
void mods_reset(void);
