// Stand-ins for interfaces that other modules are building at the same time:
// the mod-pack lister and the controllers. Each goes away when its module
// lands.
#pragma once

#include <cstddef>
#include <cstdint>

union SDL_Event;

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

int pads_init(const char *base_path);
void pads_handle_event(const SDL_Event *e);
// Byte 0 of the controller state: every controller's buttons together.
uint8_t pads_read_all(void);
