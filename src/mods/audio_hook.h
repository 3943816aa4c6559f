// The mods layer's view of the game's sound requests.
#pragma once

#include <cstddef>
#include <cstdint>

// Set at start-up when a mod pack or the dump wants the game's audio requests.
extern bool mods_hook_active;
void mods_audio_request(uint16_t addr, uint8_t v);
// Per-frame audio work of the mods layer and the dump, and their mixes.
void mods_audio_frame(void);
void mods_audio_mix(int16_t *buf, size_t frames, int rate);
void dump_frame(void);
void dump_audio(const int16_t *buf, size_t frames);
void mods_toggle(void);
// True while the replacement audio plays its own Super Game Boy sound, which
// then takes the place of the SNES side.
bool mods_sgb_voice_active(void);
// Every SOUND command, given the whole command buffer.
void mods_sgb_sound(const uint8_t *cmd);
