/* Mixer: DAC levels, panning, master volume, the output high-pass filter and
 * the sample ring drained by the host once per frame. */
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "apu_internal.h"

#define RING_MASK (APU_RING_FRAMES - 1)

#if !defined(__SSE2__)
static int16_t to_s16(float v)
{
    /* Several channels swinging together at full volume can overshoot. */
    v = v > 32767.0f ? 32767.0f : v;
    v = v < -32768.0f ? -32768.0f : v;
    return (int16_t)(int)v;
}

static float high_pass(float x, float *state)
{
    float out = x - *state;
    *state = x - out * 0.996f;
    return out;
}
#endif

namespace {

/* A powered DAC maps 0-15 onto -1..+1, so silence sits at -1. */
struct AnalogLevels {
    float of[16];
    AnalogLevels()
    {
        for (int d = 0; d < 16; d++)
            of[d] = ((float)d - 7.5f) / 7.5f;
    }
};
const AnalogLevels analog;

} // namespace

void apu_mix_frames(int count)
{
    const int digital[4] = {apu_square_level(0), apu_square_level(1), apu_wave_level(),
                            apu_noise_level()};
    const unsigned pan = apu.regs[APU_NR51], master = apu.regs[APU_NR50];
    /* the channels that reach the mix: DAC on and not muted */
    unsigned live = 0;
    for (int c = 0; c < 4; c++)
        live |= (unsigned)(apu.ch[c].dac != 0) << c;
    live &= ~apu.mute_mask & 15u;
    // Between samples the inputs mostly stay as they were: keep the sum.
    const uint64_t key = (uint64_t)1 << 63 | (uint64_t)master << 32 | (uint64_t)pan << 24 |
                         (uint64_t)live << 16 | (uint64_t)(digital[3] << 12 | digital[2] << 8 |
                                                           digital[1] << 4 | digital[0]);
    if (key != apu.mix_key) {
        float left = 0.0f, right = 0.0f;
        for (int c = 0; c < 4; c++) {
            if (!((live >> c) & 1))
                continue;
            const float level = analog.of[digital[c] & 15];
            if ((pan >> (4 + c)) & 1)
                left += level;
            if ((pan >> c) & 1)
                right += level;
        }
        apu.mix_left = left * ((float)(((master >> 4) & 7) + 1) * 0.125f);
        apu.mix_right = right * ((float)((master & 7) + 1) * 0.125f);
        apu.mix_key = key;
    }
    apu_mix_repeat(count);
}

void apu_mix_repeat(int count)
{
    /* frames past the ring's free room are dropped, the filter still runs */
    const unsigned room = (apu.ring_read - apu.ring_write - 1) & RING_MASK;
    const int kept = (unsigned)count < room ? count : (int)room;
    unsigned w = apu.ring_write;
#if defined(__SSE2__)
    /* Both sides in one register: the same single-precision operations in
     * the same order, and min/max for the clamp of to_s16. */
    const __m128 x = _mm_setr_ps(apu.mix_left, apu.mix_right, 0.0f, 0.0f);
    const __m128 keep = _mm_set1_ps(0.996f), scale = _mm_set1_ps(4915.0503f);
    const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f);
    __m128 state = _mm_setr_ps(apu.hp_left, apu.hp_right, 0.0f, 0.0f);
    for (int i = 0; i < kept; i++) {
        const __m128 out = _mm_sub_ps(x, state);
        state = _mm_sub_ps(x, _mm_mul_ps(out, keep));
        const __m128 v = _mm_max_ps(_mm_min_ps(_mm_mul_ps(out, scale), top), bottom);
        const __m128i s16 = _mm_cvttps_epi32(v);
        const uint32_t frame = (uint32_t)_mm_cvtsi128_si32(_mm_packs_epi32(s16, s16));
        memcpy(apu.ring[w], &frame, sizeof frame);
        w = (w + 1) & RING_MASK;
    }
    for (int i = kept; i < count; i++)
        state = _mm_sub_ps(x, _mm_mul_ps(_mm_sub_ps(x, state), keep));
    apu.hp_left = _mm_cvtss_f32(state);
    apu.hp_right = _mm_cvtss_f32(_mm_shuffle_ps(state, state, 1));
#else
    const float left = apu.mix_left, right = apu.mix_right;
    float hp_left = apu.hp_left, hp_right = apu.hp_right;
    for (int i = 0; i < kept; i++) {
        float l = high_pass(left, &hp_left);
        float r = high_pass(right, &hp_right);
        apu.ring[w][0] = to_s16(l * 4915.0503f);
        apu.ring[w][1] = to_s16(r * 4915.0503f);
        w = (w + 1) & RING_MASK;
    }
    for (int i = kept; i < count; i++) {
        high_pass(left, &hp_left);
        high_pass(right, &hp_right);
    }
    apu.hp_left = hp_left;
    apu.hp_right = hp_right;
#endif
    apu.ring_write = w;
}

size_t apu_take_samples(int16_t *out, size_t max_frames)
{
    if (!out)
        return 0;
    gb_sync_sound();
    size_t n = 0;
    /* at most two pieces: up to the ring's end, then from its start */
    while (n < max_frames && apu.ring_read != apu.ring_write) {
        unsigned end = apu.ring_write > apu.ring_read ? apu.ring_write : APU_RING_FRAMES;
        size_t piece = end - apu.ring_read;
        if (piece > max_frames - n)
            piece = max_frames - n;
        memcpy(out + 2 * n, apu.ring[apu.ring_read], piece * sizeof apu.ring[0]);
        apu.ring_read = (unsigned)((apu.ring_read + piece) & RING_MASK);
        n += piece;
    }
    return n;
}
