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
// alone at the end). The output goes to the sink a chunk at a time.
class Resampler {
public:
    explicit Resampler(const SoundSink *sink) : sink_(sink) {}

    SoundDecodeResult start(int rate, uint64_t expected_frames)
    {
        rate_ = rate;
        return sink_->start(sink_->user, rate, expected_frames) ? SOUND_DECODE_OK : SOUND_DECODE_DECLINED;
    }

    // Source frame number `count_`; false when the decoding has to stop
    // (stopped() says why).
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

    SoundDecodeResult stopped(void) const { return stop_; }

    SoundDecodeResult finish(void)
    {
        const uint64_t n = sound_output_frames(count_, rate_);
        if (n > SOUND_MAX_FRAMES)
            return SOUND_DECODE_TOO_LONG;
        while (next_ < n)
            if (!emit(cur_, cur_))
                return stop_;
        if (!flush())
            return stop_;
        return n ? SOUND_DECODE_OK : SOUND_DECODE_EMPTY;
    }

private:
    static constexpr uint32_t CHUNK = 4096;

    bool emit(const int16_t *a, const int16_t *b)
    {
        if (next_ >= SOUND_MAX_FRAMES) {
            stop_ = SOUND_DECODE_TOO_LONG;
            return false;
        }
        // j * rate is exact, so p is the correctly rounded quotient and its
        // whole part is the integer one (a step of rate / 48000 added up or
        // multiplied would be off by a rounding at whole positions)
        const double p = (double)(next_ * (uint64_t)rate_) / 48000.0;
        uint64_t i = next_ * (uint64_t)rate_ / 48000;
        if (i >= count_)
            i = count_ - 1;
        const double t = p - (double)i;
        buf_[2 * fill_] = (int16_t)(a[0] * (1 - t) + b[0] * t);
        buf_[2 * fill_ + 1] = (int16_t)(a[1] * (1 - t) + b[1] * t);
        next_++;
        return ++fill_ < CHUNK || flush();
    }
    bool flush(void)
    {
        if (fill_ && !sink_->frames(sink_->user, buf_, fill_)) {
            stop_ = SOUND_DECODE_FAILED;
            return false;
        }
        fill_ = 0;
        return true;
    }

    const SoundSink *sink_;
    int rate_ = 48000;
    uint64_t next_ = 0, count_ = 0;
    uint32_t fill_ = 0;
    SoundDecodeResult stop_ = SOUND_DECODE_FAILED;
    int16_t prev_[2] = {}, cur_[2] = {};
    int16_t buf_[2 * CHUNK];
};

SoundDecodeResult check_rate(int channels, long rate)
{
    if (channels <= 0 || rate <= 0)
        return SOUND_DECODE_EMPTY;
    if (rate < SOUND_RATE_MIN || rate > SOUND_RATE_MAX)
        return SOUND_DECODE_RATE;
    return SOUND_DECODE_OK;
}

enum WavFormat { WAV_U8, WAV_S16, WAV_S24, WAV_S32, WAV_F32 };

// Integer samples wider than 16 bits keep their top 16 (truncated, as the
// 8-bit ones are widened exactly).
int16_t wav_sample(const uint8_t *p, WavFormat f)
{
    switch (f) {
    case WAV_U8:
        return (int16_t)((p[0] - 128) * 256);
    case WAV_S16:
        return (int16_t)le16(p);
    case WAV_S24:
        return (int16_t)le16(p + 1);
    case WAV_S32:
        return (int16_t)le16(p + 2);
    case WAV_F32:
        break;
    }
    const uint32_t u = le32(p);
    float v;
    memcpy(&v, &u, 4);
    return float_sample(v);
}

bool wav_format(int tag, int bits, WavFormat *f)
{
    if (tag == 3 && bits == 32)
        *f = WAV_F32;
    else if (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        *f = bits == 8 ? WAV_U8 : bits == 16 ? WAV_S16 : bits == 24 ? WAV_S24 : WAV_S32;
    else
        return false;
    return true;
}

SoundDecodeResult decode_wav_data(const uint8_t *body, uint64_t len, int channels, long rate, int bits,
                                  WavFormat format, const SoundSink *sink)
{
    const int bytes = bits / 8;
    const uint64_t frames = len / ((uint64_t)channels * bytes);
    if (sound_output_frames(frames, (int)rate) > SOUND_MAX_FRAMES)
        return SOUND_DECODE_TOO_LONG;
    if (frames == 0)
        return SOUND_DECODE_EMPTY;
    Resampler r(sink);
    const SoundDecodeResult started = r.start((int)rate, sound_output_frames(frames, (int)rate));
    if (started != SOUND_DECODE_OK)
        return started;
    const size_t frame_bytes = (size_t)channels * bytes, right = channels > 1 ? (size_t)bytes : 0;
    for (uint64_t f = 0; f < frames; f++) {
        const uint8_t *p = body + f * frame_bytes;
        if (!r.push(wav_sample(p, format), wav_sample(p + right, format)))
            return r.stopped();
    }
    return r.finish();
}

SoundDecodeResult decode_wav(const uint8_t *d, size_t size, const SoundSink *sink)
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
            WavFormat format;
            if (!wav_format(tag, bits, &format))
                return SOUND_DECODE_FAILED;
            return decode_wav_data(body, len, channels, rate, bits, format, sink);
        }
        at += 8 + len + (len & 1);
    }
    return SOUND_DECODE_FAILED;
}

// The pages of an Ogg stream, read in the order stb_vorbis reads them.
struct OggPage {
    size_t at, body, end; // the page, its body, the byte after it
    const uint8_t *lacing;
    int segments;
    uint8_t flags;
};

constexpr uint8_t OGG_CONTINUED = 0x01;

bool ogg_page(const uint8_t *d, size_t size, size_t at, OggPage *p)
{
    if (at > size || size - at < 27 || memcmp(d + at, "OggS", 4) != 0)
        return false;
    const int segments = d[at + 26];
    if (size - at - 27 < (size_t)segments)
        return false;
    size_t body = 0;
    for (int i = 0; i < segments; i++)
        body += d[at + 27 + i];
    if (size - at - 27 - segments < body)
        return false;
    *p = {at, at + 27 + segments, at + 27 + segments + body, d + at + 27, segments, d[at + 5]};
    return true;
}

// Reads one packet across its segments and pages.
class OggPacket {
public:
    OggPacket(const uint8_t *d, size_t size, const OggPage &first) : d_(d), size_(size), page_(first), pos_(first.body) {}

    bool byte(uint8_t *b)
    {
        if (!more())
            return false;
        *b = d_[pos_++];
        left_--;
        return true;
    }
    bool u32(uint32_t *v)
    {
        uint8_t b[4];
        for (uint8_t &x : b)
            if (!byte(&x))
                return false;
        *v = le32(b);
        return true;
    }
    bool skip(uint64_t n)
    {
        while (n) {
            if (!more())
                return false;
            const size_t take = n < left_ ? (size_t)n : left_;
            pos_ += take;
            left_ -= take;
            n -= take;
        }
        return true;
    }

private:
    // A segment with bytes left; false at the packet's end or a page that
    // is cut or does not continue the packet.
    bool more(void)
    {
        while (left_ == 0) {
            if (last_)
                return false;
            if (seg_ == page_.segments) {
                if (!ogg_page(d_, size_, page_.end, &page_) || !(page_.flags & OGG_CONTINUED))
                    return false;
                seg_ = 0;
                pos_ = page_.body;
            }
            left_ = page_.lacing[seg_++];
            last_ = left_ < 255;
        }
        return true;
    }

    const uint8_t *d_;
    size_t size_;
    OggPage page_;
    size_t pos_, left_ = 0;
    int seg_ = 0;
    bool last_ = false;
};

// The comment header: type 3, "vorbis", the vendor string, the comments,
// each length within the packet, and the framing bit.
bool comment_header_ok(OggPacket &p)
{
    uint8_t type, magic[6], framing;
    uint32_t len, count;
    if (!p.byte(&type) || type != 3)
        return false;
    for (uint8_t &m : magic)
        if (!p.byte(&m))
            return false;
    if (memcmp(magic, "vorbis", 6) != 0 || !p.u32(&len) || !p.skip(len) || !p.u32(&count))
        return false;
    // every comment takes at least its four length bytes, so a count beyond
    // the packet ends at its end
    for (uint32_t i = 0; i < count; i++)
        if (!p.u32(&len) || !p.skip(len))
            return false;
    return p.byte(&framing) && (framing & 1);
}

uint32_t ogg_crc(const uint8_t *d, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint32_t)d[i] << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// stb_vorbis reads the comment header's lengths without checking them
// against the packet (a length of -1 writes before its buffer, a count it
// cannot allocate leaves a list it then walks). Decoding needs no comments:
// once the header is known to be sound, its vendor length, comment count and
// framing byte are rewritten in place as an empty header. The rest of the
// packet is skipped by the decoder, so no segment or page moves; only the
// second page's CRC changes. `d` is a copy the caller owns.
SoundDecodeResult blank_comments(uint8_t *d, size_t size)
{
    OggPage id, second;
    if (!ogg_page(d, size, 0, &id) || !ogg_page(d, size, id.end, &second) || (second.flags & OGG_CONTINUED))
        return SOUND_DECODE_FAILED;
    OggPacket packet(d, size, second);
    if (!comment_header_ok(packet))
        return SOUND_DECODE_BAD_COMMENTS;
    // the packet's first segment is 255 bytes or the whole packet, and the
    // packet has at least the 16 bytes just read: they all lie in it
    uint8_t *h = d + second.body;
    memset(h + 7, 0, 8);
    h[15] = 1;
    memset(d + second.at + 22, 0, 4);
    const uint32_t crc = ogg_crc(d + second.at, second.end - second.at);
    for (int i = 0; i < 4; i++)
        d[second.at + 22 + i] = (uint8_t)(crc >> 8 * i);
    return SOUND_DECODE_OK;
}

// stb_vorbis's own conversion to 16 bits (rounding through a magic addend),
// done here in unsigned arithmetic: a damaged stream decodes to samples so
// large that its signed version overflows.
int16_t vorbis_sample(float f)
{
    const float t = f + (1.5f * (1 << 8) + 0.5f / (1 << 15));
    uint32_t bits;
    memcpy(&bits, &t, 4);
    const uint32_t v = bits - ((150u - 15u) << 23) - (1u << 22);
    if (v + 32768u > 65535u)
        return (int32_t)v < 0 ? -32768 : 32767;
    return (int16_t)(int32_t)v;
}

SoundDecodeResult decode_stream(stb_vorbis *v, const SoundSink *sink)
{
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const int channels = info.channels, rate = (int)info.sample_rate;
    const SoundDecodeResult shape = check_rate(channels, rate);
    if (shape != SOUND_DECODE_OK)
        return shape;
    // The stream length is only a hint (a damaged last page can claim
    // anything); the output limit bounds what is really decoded.
    Resampler r(sink);
    const SoundDecodeResult started = r.start(rate, sound_output_frames(stb_vorbis_stream_length_in_samples(v), rate));
    if (started != SOUND_DECODE_OK)
        return started;
    const int chunk = 4096;
    float *buf = (float *)malloc((size_t)chunk * channels * sizeof(float));
    if (!buf)
        return SOUND_DECODE_FAILED;
    const int right = channels > 1 ? 1 : 0;
    bool any = false, ok = true;
    for (int got; ok && (got = stb_vorbis_get_samples_float_interleaved(v, channels, buf, chunk * channels)) > 0;) {
        any = true;
        for (int f = 0; f < got && ok; f++)
            ok = r.push(vorbis_sample(buf[f * channels]), vorbis_sample(buf[f * channels + right]));
    }
    free(buf);
    if (!ok)
        return r.stopped();
    if (!any)
        return SOUND_DECODE_FAILED; // fewer than one frame
    return r.finish();
}

// The decoder works in a buffer of ours: the sizes its setup allocates come
// from the stream's header, and a damaged stream then can neither claim
// unbounded memory nor leave allocations behind.
SoundDecodeResult decode_blanked(const uint8_t *d, size_t size, const SoundSink *sink)
{
    for (int mib : {1, 8, 32}) {
        const int bytes = mib * 1024 * 1024;
        char *arena = (char *)malloc((size_t)bytes);
        if (!arena)
            return SOUND_DECODE_FAILED;
        const stb_vorbis_alloc alloc = {arena, bytes};
        int error = 0;
        stb_vorbis *v = stb_vorbis_open_memory(d, (int)size, &error, &alloc);
        if (v) {
            const SoundDecodeResult r = decode_stream(v, sink);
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

SoundDecodeResult decode_ogg(const uint8_t *d, size_t size, const SoundSink *sink)
{
    if (size == 0 || size > (size_t)INT32_MAX)
        return SOUND_DECODE_FAILED;
    uint8_t *copy = (uint8_t *)malloc(size);
    if (!copy)
        return SOUND_DECODE_FAILED;
    memcpy(copy, d, size);
    SoundDecodeResult r = blank_comments(copy, size);
    if (r == SOUND_DECODE_OK)
        r = decode_blanked(copy, size, sink);
    free(copy);
    return r;
}

// The contiguous output of sound_decode.
struct Buffer {
    int16_t *samples;
    uint64_t frames, capacity;
    int rate;
};

bool buffer_start(void *user, int rate, uint64_t expected)
{
    Buffer *b = (Buffer *)user;
    b->rate = rate;
    b->capacity = expected + 16 < SOUND_MAX_FRAMES ? expected + 16 : SOUND_MAX_FRAMES;
    b->samples = (int16_t *)malloc(b->capacity * 4);
    return b->samples != nullptr;
}

bool buffer_frames(void *user, const int16_t *stereo, uint32_t count)
{
    Buffer *b = (Buffer *)user;
    if (b->frames + count > b->capacity) {
        // the resampler never goes past SOUND_MAX_FRAMES
        uint64_t cap = b->capacity * 2 > b->frames + count ? b->capacity * 2 : b->frames + count;
        if (cap > SOUND_MAX_FRAMES)
            cap = SOUND_MAX_FRAMES;
        int16_t *bigger = (int16_t *)realloc(b->samples, cap * 4);
        if (!bigger)
            return false;
        b->samples = bigger;
        b->capacity = cap;
    }
    memcpy(b->samples + 2 * b->frames, stereo, (size_t)count * 4);
    b->frames += count;
    return true;
}

} // namespace

uint64_t sound_output_frames(uint64_t frames, int rate)
{
    return rate > 0 ? frames * 48000 / (uint64_t)rate : 0;
}

SoundDecodeResult sound_decode_into(const uint8_t *data, size_t size, bool ogg, const SoundSink *sink)
{
    return ogg ? decode_ogg(data, size, sink) : decode_wav(data, size, sink);
}

SoundDecodeResult sound_decode(const uint8_t *data, size_t size, bool ogg, DecodedSound *out)
{
    Buffer b = {};
    const SoundSink sink = {buffer_start, buffer_frames, &b};
    const SoundDecodeResult r = sound_decode_into(data, size, ogg, &sink);
    if (r != SOUND_DECODE_OK) {
        free(b.samples);
        return r;
    }
    int16_t *fit = (int16_t *)realloc(b.samples, b.frames * 4);
    *out = {fit ? fit : b.samples, (uint32_t)b.frames, b.rate};
    return SOUND_DECODE_OK;
}
