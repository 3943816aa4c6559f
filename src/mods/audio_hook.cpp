// Mod packs and the dump do not exist yet: the hooks are inert.
#include <cstddef>

#include "mods/audio_hook.h"

bool mods_hook_active;

void mods_audio_request(uint16_t, uint8_t) {}
void mods_audio_frame(void) {}
void mods_audio_mix(int16_t *, size_t, int) {}
void dump_frame(void) {}
void dump_audio(const int16_t *, size_t) {}
void mods_toggle(void) {}
bool mods_sgb_voice_active(void) { return false; }
void mods_sgb_sound(const uint8_t *) {}
