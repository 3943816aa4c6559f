#include "mods/sound_decode.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

int16_t float_sample(float f)
{
    if (!(f == f))
        return 0;
    if (f < -1.0f)
        return -32767;
    return (int16_t)(32767.0f * (f < 1.0f ? f : 1.0f));
}

// Linear interpolation to 48,000 Hz, fed one source frame at a time, so the
// source never has to be held whole: output frame j reads source position
// p = j * rate / 48000 between frames floor(p) and the next (the last frame
// alone at the end).
class Resampler {
public:
    bool start(int rate, uint64_t expected_frames)
    {
        rate_ = rate;
        capacity_ = expected_frames + 16;
        if (capacity_ > SOUND_MAX_FRAMES + 1)
            capacity_ = SOUND_MAX_FRAMES + 1;
        out_ = (int16_t *)malloc(capacity_ * 4);
        return out_ != nullptr;
    }
    ~Resampler() { free(out_); }

    // Source frame number `count_`; false when the output grew too long or
    // could not grow.
    bool push(int16_t left, int16_t right)
    {
        prev_[0] = cur_[0];
        prev_[1] = cur_[1];
        cur_[0] = left;
        cur_[1] = right;
        if (count_++ == 0)
            return true;
        // every output frame whose position lies between the last two frames
        while (next_ * (uint64_t)rate_ / 48000 + 1 < count_)
            if (!emit(prev_, cur_))
                return false;
        return true;
    }

    SoundDecodeResult finish(DecodedSound *out)
    {
        const uint64_t n = sound_output_frames(count_, rate_);
        if (n > SOUND_MAX_FRAMES)
            return SOUND_DECODE_TOO_LONG;
        while (next_ < n)
            if (!emit(cur_, cur_))
                return SOUND_DECODE_FAILED;
        if (n == 0)
            return SOUND_DECODE_EMPTY;
        int16_t *fit = (int16_t *)realloc(out_, n * 4);
        *out = {fit ? fit : out_, (uint32_t)n, rate_};
        out_ = nullptr;
        return SOUND_DECODE_OK;
    }

private:
    bool emit(const int16_t *a, const int16_t *b)
    {
        if (next_ >= capacity_ && !grow())
            return false;
        // j * rate is exact, so p is the correctly rounded quotient and its
        // whole part is the integer one (a step of rate / 48000 added up or
        // multiplied would be off by a rounding at whole positions)
        const double p = (double)(next_ * (uint64_t)rate_) / 48000.0;
        uint64_t i = next_ * (uint64_t)rate_ / 48000;
        if (i >= count_)
            i = count_ - 1;
        const double t = p - (double)i;
        out_[2 * next_] = (int16_t)(a[0] * (1 - t) + b[0] * t);
        out_[2 * next_ + 1] = (int16_t)(a[1] * (1 - t) + b[1] * t);
        next_++;
        return true;
    }
    bool grow()
    {
        if (capacity_ > SOUND_MAX_FRAMES)
            return false;
        uint64_t cap = capacity_ * 2;
        if (cap > SOUND_MAX_FRAMES + 1)
            cap = SOUND_MAX_FRAMES + 1;
        int16_t *bigger = (int16_t *)realloc(out_, cap * 4);
        if (!bigger)
            return false;
        out_ = bigger;
        capacity_ = cap;
        return true;
    }

    int rate_ = 48000;
    int16_t *out_ = nullptr;
    uint64_t capacity_ = 0, next_ = 0, count_ = 0;
    int16_t prev_[2] = {}, cur_[2] = {};
};

SoundDecodeResult check_rate(int channels, long rate)
{
    if (channels <= 0 || rate <= 0)
        return SOUND_DECODE_EMPTY;
    if (rate < SOUND_RATE_MIN || rate > SOUND_RATE_MAX)
        return SOUND_DECODE_RATE;
    return SOUND_DECODE_OK;
}

int16_t wav_sample(const uint8_t *p, int bits)
{
    if (bits == 8)
        return (int16_t)((p[0] - 128) * 256);
    if (bits == 16)
        return (int16_t)le16(p);
    const uint32_t u = le32(p);
    float f;
    memcpy(&f, &u, 4);
    return float_sample(f);
}

SoundDecodeResult decode_wav_data(const uint8_t *body, uint64_t len, int channels, long rate, int bits,
                                  DecodedSound *out)
{
    const int bytes = bits / 8;
    const uint64_t frames = len / ((uint64_t)channels * bytes);
    if (sound_output_frames(frames, (int)rate) > SOUND_MAX_FRAMES)
        return SOUND_DECODE_TOO_LONG;
    if (frames == 0)
        return SOUND_DECODE_EMPTY;
    Resampler r;
    if (!r.start((int)rate, sound_output_frames(frames, (int)rate)))
        return SOUND_DECODE_FAILED;
    const size_t frame_bytes = (size_t)channels * bytes, right = channels > 1 ? (size_t)bytes : 0;
    for (uint64_t f = 0; f < frames; f++) {
        const uint8_t *p = body + f * frame_bytes;
        if (!r.push(wav_sample(p, bits), wav_sample(p + right, bits)))
            return SOUND_DECODE_FAILED;
    }
    return r.finish(out);
}

SoundDecodeResult decode_wav(const uint8_t *d, size_t size, DecodedSound *out)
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
            const SoundDecodeResult shape = check_rate(channels, rate);
            if (shape != SOUND_DECODE_OK)
                return shape;
            const bool pcm = tag == 1 && (bits == 8 || bits == 16), flt = tag == 3 && bits == 32;
            if (!pcm && !flt)
                return SOUND_DECODE_FAILED;
            return decode_wav_data(body, len, channels, rate, bits, out);
        }
        at += 8 + len + (len & 1);
    }
    return SOUND_DECODE_FAILED;
}

SoundDecodeResult decode_stream(stb_vorbis *v, DecodedSound *out)
{
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const int channels = info.channels, rate = (int)info.sample_rate;
    const SoundDecodeResult shape = check_rate(channels, rate);
    if (shape != SOUND_DECODE_OK)
        return shape;
    // The stream length is only a hint (a damaged last page can claim
    // anything); the output limit bounds what is really decoded.
    Resampler r;
    if (!r.start(rate, sound_output_frames(stb_vorbis_stream_length_in_samples(v), rate)))
        return SOUND_DECODE_FAILED;
    const int chunk = 4096;
    int16_t *buf = (int16_t *)malloc((size_t)chunk * channels * 2);
    if (!buf)
        return SOUND_DECODE_FAILED;
    const int right = channels > 1 ? 1 : 0;
    bool any = false, ok = true;
    for (int got; ok && (got = stb_vorbis_get_samples_short_interleaved(v, channels, buf, chunk * channels)) > 0;) {
        any = true;
        for (int f = 0; f < got && ok; f++)
            ok = r.push(buf[f * channels], buf[f * channels + right]);
    }
    free(buf);
    if (!ok)
        return SOUND_DECODE_TOO_LONG;
    if (!any)
        return SOUND_DECODE_FAILED; // fewer than one frame
    return r.finish(out);
}

SoundDecodeResult decode_ogg(const uint8_t *d, size_t size, DecodedSound *out)
{
    if (size > (size_t)INT32_MAX)
        return SOUND_DECODE_FAILED;
    // The decoder works in a buffer of ours: the sizes its setup allocates
    // come from the stream's header, and a damaged stream then can neither
    // claim unbounded memory nor leave allocations behind.
    for (int mib : {1, 8, 32}) {
        const int bytes = mib * 1024 * 1024;
        char *arena = (char *)malloc((size_t)bytes);
        if (!arena)
            return SOUND_DECODE_FAILED;
        const stb_vorbis_alloc alloc = {arena, bytes};
        int error = 0;
        stb_vorbis *v = stb_vorbis_open_memory(d, (int)size, &error, &alloc);
        if (v) {
            const SoundDecodeResult r = decode_stream(v, out);
            stb_vorbis_close(v);
            free(arena);
            return r;
        }
        free(arena);
        if (error != VORBIS_outofmem)
            break;
    }
    return SOUND_DECODE_FAILED;
}

} // namespace

uint64_t sound_output_frames(uint64_t frames, int rate)
{
    return rate > 0 ? frames * 48000 / (uint64_t)rate : 0;
}

SoundDecodeResult sound_decode(const uint8_t *data, size_t size, bool ogg, DecodedSound *out)
{
    return ogg ? decode_ogg(data, size, out) : decode_wav(data, size, out);
}
