// Recordings of mod packs, decoded into 48,000 Hz stereo: OGG Vorbis through
// stb_vorbis, RIFF WAVE (PCM 8/16/24/32 bits, IEEE float 32 bits, extensible
// headers included). Sizes come from the files, so every one is bounded
// before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

enum SoundDecodeResult {
    SOUND_DECODE_OK,
    SOUND_DECODE_EMPTY,        // no sound, and no message (no frames, no channels)
    SOUND_DECODE_FAILED,       // the cannot-decode message
    SOUND_DECODE_RATE,         // a sample rate outside the accepted range
    SOUND_DECODE_TOO_LONG,     // longer than the accepted length
    SOUND_DECODE_BAD_COMMENTS, // an OGG whose comment header is damaged
    SOUND_DECODE_DECLINED,     // the sink's start refused the expected size
};

constexpr int SOUND_RATE_MIN = 8000, SOUND_RATE_MAX = 192000;
// Twenty minutes at 48 kHz; a longer recording is refused before decoding.
constexpr uint64_t SOUND_MAX_FRAMES = 48000ull * 60 * 20;

// Where the output goes, in order, while it is decoded. `start` comes
// before any frame, with the source rate and the expected output frames
// (exact for WAV, the stream's own claim for OGG); false declines.
// `frames` takes the next `count` stereo frames; false stops the decoding.
struct SoundSink {
    bool (*start)(void *user, int rate, uint64_t expected_frames);
    bool (*frames)(void *user, const int16_t *stereo, uint32_t count);
    void *user;
};

// `ogg` selects the decoder (by the file's extension).
SoundDecodeResult sound_decode_into(const uint8_t *data, size_t size, bool ogg, const SoundSink *sink);

struct DecodedSound {
    int16_t *samples; // stereo interleaved, 48,000 frames per second (malloc)
    uint32_t frames;
    int source_rate;
};

// The whole recording in one buffer.
SoundDecodeResult sound_decode(const uint8_t *data, size_t size, bool ogg, DecodedSound *out);
// Output frames of a source of `frames` at `rate`: floor(frames * 48000 / rate).
uint64_t sound_output_frames(uint64_t frames, int rate);
