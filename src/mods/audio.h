// Replacement audio: recordings registered from the packs' "audio" folders
// under their lower-case names ("music_1a", "sfx_05", "sgb_score_03", ...),
// decoded into 48 kHz stereo within a memory budget and played on one music
// voice, eight effect voices and one Super Game Boy voice, mixed into the
// frame's audio.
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

// A recording decoded into 48 kHz stereo, or being decoded: frames below
// `ready` of sound_span may be read while the rest is still coming.
struct Sound {
    char path[700];
    int16_t *samples; // stereo interleaved; never moves while a voice holds it
    bool loop;
};

// What a voice may read of a sound now. Before `ended`, `loop_end` is the
// ini file's loop end (UINT32_MAX without one) and holds whenever a voice
// reaches it below `ready`; once ended, `ready` is the frame count and the
// loop points are final.
struct SoundSpan {
    uint32_t ready;
    bool ended;
    uint32_t loop_start, loop_end;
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
// The sound for a voice, held until sound_release; null when it has nothing
// to play (a failure is reported once, then cached). A recording not yet
// decoded starts decoding on a worker, and this waits only for its first
// frames, so whether it plays never depends on timing.
const Sound *sound_load(const SoundEntry *entry);
void sound_release(const Sound *s);
// Waits until `want` frames of `s` are ready or its decoding has ended.
void sound_span(const Sound *s, uint32_t want, SoundSpan *out);
// Decodes registered recordings ahead on a worker thread, smallest file
// first, while the decoded audio fits in the budget, so that their first
// requests do not wait at all. Beyond the budget, recordings are decoded on
// request, and decoded ones that no voice plays are dropped again, least
// recently requested first, to keep the total within the budget.
void sound_predecode_start(void);
// Test aids: waits for the workers, then forgets every recording and the
// budget (voices must be reset first); the budget in bytes of decoded audio;
// the bytes of decoded audio now held.
void sound_bank_reset(void);
void sound_bank_set_budget(uint64_t bytes);
uint64_t sound_bank_bytes(void);
// Test aid: silences every voice.
void mods_audio_voices_reset(void);
// Save states (state/snapshot.h): what each voice plays and where.
size_t mods_audio_state_save(uint8_t *out);
bool mods_audio_state_load(const uint8_t *in, size_t n, bool apply);
