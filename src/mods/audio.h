// Replacement audio: recordings registered from the packs' "audio" folders
// under their lower-case names ("music_1a", "sfx_05", "sgb_score_03", ...),
// decoded once into 48 kHz stereo and played on one music voice, eight
// effect voices and one Super Game Boy voice, mixed into the frame's audio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/audio_hook.h"

struct SoundEntry {
    char name[40];
    char path[700];
    bool loop;
    long loop_start, loop_end; // in frames of the file's own rate; 0 = end
};

struct Sound {
    char path[700];
    int16_t *samples; // null when decoding failed
    uint32_t frames;
    bool loop;
    uint32_t loop_start, loop_end; // in output frames
};

// One file of an "audio" folder (and its ini file beside it).
void sound_register(const char *folder, const char *file_name);
void sound_register_folder(const char *folder);
bool sound_any_registered(void);
// Null while nothing is registered or mods are off.
const SoundEntry *sound_lookup(const char *kind, int number);
// The entry registered under its whole name ("music_1a"), whether mods are
// on or off; null when there is none.
const SoundEntry *sound_lookup_name(const char *name);
// The decoded sound, or null (failure reported once, then cached).
const Sound *sound_load(const SoundEntry *entry);
// Starts decoding every registered recording ahead, on a worker thread, so
// that a first request does not stall the frame; requests wait for their
// own recording when it is not ready yet, so the output is the same.
void sound_predecode_start(void);
// Test aid: waits for the predecode worker, then forgets every recording.
void sound_bank_reset(void);
// Test aid: silences every voice.
void mods_audio_voices_reset(void);
// Save states (state/snapshot.h): what each voice plays and where.
size_t mods_audio_state_save(uint8_t *out);
bool mods_audio_state_load(const uint8_t *in, size_t n, bool apply);
