// Stand-in for the mod-pack lister, which another module is building at the
// same time; it goes away when that module lands.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModPack {
    char folder[128];
    char name[96];
    char author[96];
    char version[32];
    char description[200];
    int scale;
    bool indexed;
    int tile_count;
    int border_tile_count;
    int audio_count;
    bool has_border;
};
const char *mods_default_dir(void);
int mods_list_packs(const char *dir, ModPack *out, int max);
