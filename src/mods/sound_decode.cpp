#include "mods/sound_decode.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A decoded source at its own rate: `channels` samples per frame.
struct Source {
    int16_t *samples;
    uint64_t frames;
    int channels;
    int rate;
};

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

// The decoded source is bounded as well as the output: many channels at a
// high rate would otherwise take gigabytes for an accepted length.
constexpr uint64_t SOURCE_MAX_BYTES = 512ull * 1024 * 1024;

// The most source frames a recording of this shape may have.
uint64_t source_frame_limit(int channels, int rate)
{
    const uint64_t by_length = SOUND_MAX_FRAMES * (uint64_t)rate / 48000 + 1;
    const uint64_t by_size = SOURCE_MAX_BYTES / (2 * (uint64_t)channels);
    return by_length < by_size ? by_length : by_size;
}

SoundDecodeResult check_shape(uint64_t frames, int channels, int rate)
{
    if (channels <= 0 || rate <= 0)
        return SOUND_DECODE_EMPTY;
    if (rate < SOUND_RATE_MIN || rate > SOUND_RATE_MAX)
        return SOUND_DECODE_RATE;
    if (frames > source_frame_limit(channels, rate))
        return SOUND_DECODE_TOO_LONG;
    return SOUND_DECODE_OK;
}

int16_t float_sample(float f)
{
    if (!(f == f))
        return 0;
    if (f < -1.0f)
        return -32767;
    return (int16_t)(32767.0f * (f < 1.0f ? f : 1.0f));
}

SoundDecodeResult decode_wav(const uint8_t *d, size_t size, Source *src)
{
    if (size < 12 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WAVE", 4) != 0)
        return SOUND_DECODE_FAILED;
    int tag = 0, channels = 0, bits = 0;
    long rate = 0;
    bool have_fmt = false;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint8_t *chunk = d + at;
        const uint64_t len = le32(chunk + 4);
        if (len > size - at - 8)
            break; // runs past the end of the file
        const uint8_t *body = chunk + 8;
        if (memcmp(chunk, "fmt ", 4) == 0 && len >= 16) {
            tag = le16(body);
            channels = le16(body + 2);
            rate = (long)le32(body + 4);
            bits = le16(body + 14);
            if (tag == 0xFFFE && len >= 26)
                tag = le16(body + 24);
            have_fmt = true;
        } else if (memcmp(chunk, "data", 4) == 0 && have_fmt) {
            if (channels <= 0 || rate <= 0)
                return SOUND_DECODE_EMPTY;
            const bool pcm = tag == 1 && (bits == 8 || bits == 16), flt = tag == 3 && bits == 32;
            if (!pcm && !flt)
                return SOUND_DECODE_FAILED;
            const int bytes = bits / 8;
            const uint64_t frames = len / ((uint64_t)channels * bytes);
            if (rate > SOUND_RATE_MAX)
                return SOUND_DECODE_RATE;
            SoundDecodeResult shape = check_shape(frames, channels, (int)rate);
            if (shape != SOUND_DECODE_OK)
                return shape;
            if (frames == 0)
                return SOUND_DECODE_EMPTY;
            const uint64_t count = frames * channels;
            int16_t *s = (int16_t *)malloc(count * 2);
            if (!s)
                return SOUND_DECODE_FAILED;
            for (uint64_t i = 0; i < count; i++) {
                const uint8_t *p = body + i * bytes;
                if (bits == 8) {
                    s[i] = (int16_t)((p[0] - 128) * 256);
                } else if (bits == 16) {
                    s[i] = (int16_t)le16(p);
                } else {
                    const uint32_t u = le32(p);
                    float f;
                    memcpy(&f, &u, 4);
                    s[i] = float_sample(f);
                }
            }
            *src = {s, frames, channels, (int)rate};
            return SOUND_DECODE_OK;
        }
        at += 8 + len + (len & 1);
    }
    return SOUND_DECODE_FAILED;
}

// Decodes in pieces into a buffer bounded by the accepted length, instead of
// stb_vorbis_decode_memory, whose int sizes overflow on huge streams.
SoundDecodeResult decode_ogg(const uint8_t *d, size_t size, Source *src)
{
    if (size > (size_t)INT32_MAX)
        return SOUND_DECODE_FAILED;
    // The decoder works in a buffer of ours: the sizes its setup allocates
    // come from the stream's header, and a damaged stream then can neither
    // claim unbounded memory nor leave allocations behind.
    stb_vorbis *v = nullptr;
    char *arena = nullptr;
    for (int mib : {1, 8, 32}) {
        const int bytes = mib * 1024 * 1024;
        arena = (char *)malloc((size_t)bytes);
        if (!arena)
            return SOUND_DECODE_FAILED;
        const stb_vorbis_alloc alloc = {arena, bytes};
        int error = 0;
        v = stb_vorbis_open_memory(d, (int)size, &error, &alloc);
        if (v)
            break;
        free(arena);
        arena = nullptr;
        if (error != VORBIS_outofmem)
            break;
    }
    if (!v)
        return SOUND_DECODE_FAILED;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const int channels = info.channels, rate = (int)info.sample_rate;
    SoundDecodeResult shape = check_shape(stb_vorbis_stream_length_in_samples(v), channels, rate);
    if (shape != SOUND_DECODE_OK) {
        stb_vorbis_close(v);
        free(arena);
        return shape;
    }
    // The stream length is only a hint (a damaged last page can claim
    // anything); the limit bounds what is really decoded.
    const uint64_t limit = source_frame_limit(channels, rate);
    uint64_t capacity = (uint64_t)stb_vorbis_stream_length_in_samples(v) + 4096, frames = 0;
    if (capacity > limit + 4096)
        capacity = limit + 4096;
    int16_t *s = (int16_t *)malloc(capacity * channels * 2);
    SoundDecodeResult result = s ? SOUND_DECODE_OK : SOUND_DECODE_FAILED;
    while (result == SOUND_DECODE_OK) {
        if (capacity - frames < 4096) {
            uint64_t grown = capacity * 2;
            if (grown > limit + 4096)
                grown = limit + 4096;
            int16_t *bigger = (int16_t *)realloc(s, grown * channels * 2);
            if (!bigger) {
                result = SOUND_DECODE_FAILED;
                break;
            }
            s = bigger;
            capacity = grown;
        }
        const int got = stb_vorbis_get_samples_short_interleaved(v, channels, s + frames * channels,
                                                                 (int)((capacity - frames) * channels));
        if (got <= 0)
            break;
        frames += (uint64_t)got;
        if (frames > limit)
            result = SOUND_DECODE_TOO_LONG;
    }
    stb_vorbis_close(v);
    free(arena);
    if (result == SOUND_DECODE_OK && frames == 0)
        result = SOUND_DECODE_FAILED; // fewer than one frame
    if (result != SOUND_DECODE_OK) {
        free(s);
        return result;
    }
    *src = {s, frames, channels, rate};
    return SOUND_DECODE_OK;
}

SoundDecodeResult resample(const Source &src, DecodedSound *out)
{
    const uint64_t n = sound_output_frames(src.frames, src.rate);
    if (n == 0)
        return SOUND_DECODE_EMPTY;
    int16_t *o = (int16_t *)malloc(n * 4);
    if (!o)
        return SOUND_DECODE_FAILED;
    const int right = src.channels > 1 ? 1 : 0;
    const double step = (double)src.rate / 48000.0;
    for (uint64_t j = 0; j < n; j++) {
        const double p = (double)j * step;
        uint64_t i = (uint64_t)p;
        if (i >= src.frames)
            i = src.frames - 1;
        const double t = p - (double)i;
        const uint64_t next = i + 1 < src.frames ? i + 1 : i;
        const int16_t *a = src.samples + i * src.channels, *b = src.samples + next * src.channels;
        o[2 * j] = (int16_t)(a[0] * (1 - t) + b[0] * t);
        o[2 * j + 1] = (int16_t)(a[right] * (1 - t) + b[right] * t);
    }
    *out = {o, (uint32_t)n, src.rate};
    return SOUND_DECODE_OK;
}

} // namespace

uint64_t sound_output_frames(uint64_t frames, int rate)
{
    return rate > 0 ? frames * 48000 / (uint64_t)rate : 0;
}

SoundDecodeResult sound_decode(const uint8_t *data, size_t size, bool ogg, DecodedSound *out)
{
    Source src = {};
    SoundDecodeResult r = ogg ? decode_ogg(data, size, &src) : decode_wav(data, size, &src);
    if (r != SOUND_DECODE_OK)
        return r;
    r = resample(src, out);
    free(src.samples);
    return r;
}
