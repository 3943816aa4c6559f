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
};

// Reference palettes of a pack's full-colour art ("ref_" keys, default E4).
struct PackPalettes {
    uint8_t bgp, obp0, obp1;
};

// "<base folder>mods", computed once.
const char *mods_default_dir(void);
void mods_read_pack(const char *mods_dir, const char *folder, ModPack *out);
// The packs of the folder sorted by folder name (any case), at most max.
int mods_list_packs(const char *mods_dir, ModPack *out, int max);
// Loads the named packs, names[0] with the highest priority; returns the
// number of packs loaded.
int mods_init(const char *mods_dir, const char *const *names, int count);
void mods_toggle(void);
// Mods are on (F9) and something was loaded.
bool mods_active(void);
// Only plain folder names may name a pack: no separators, no "..", and no
// leading "_" (folders such as "_dump" are not packs).
bool mods_pack_name_ok(const char *name);
// Test aid: back to the state at program start.
void mods_reset(void);
