// Recordings of mod packs, decoded into 48,000 Hz stereo: OGG Vorbis through
// stb_vorbis, RIFF WAVE (PCM 8/16 bits, IEEE float 32 bits, extensible
// headers included). Sizes come from the files, so every one is bounded
// before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

enum SoundDecodeResult {
    SOUND_DECODE_OK,
    SOUND_DECODE_EMPTY,    // no sound, and no message (no frames, no channels)
    SOUND_DECODE_FAILED,   // the cannot-decode message
    SOUND_DECODE_RATE,     // a sample rate outside the accepted range
    SOUND_DECODE_TOO_LONG, // longer than the accepted length
};

constexpr int SOUND_RATE_MIN = 8000, SOUND_RATE_MAX = 192000;
// Twenty minutes at 48 kHz; a longer recording is refused before decoding.
constexpr uint64_t SOUND_MAX_FRAMES = 48000ull * 60 * 20;

struct DecodedSound {
    int16_t *samples; // stereo interleaved, 48,000 frames per second (malloc)
    uint32_t frames;
    int source_rate;
};

// `ogg` selects the decoder (by the file's extension).
SoundDecodeResult sound_decode(const uint8_t *data, size_t size, bool ogg, DecodedSound *out);
// Output frames of a source of `frames` at `rate`: floor(frames * 48000 / rate).
uint64_t sound_output_frames(uint64_t frames, int rate);
