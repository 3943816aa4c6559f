// S-DSP: one output frame per dsp_sample() call.
#include "sgb/dsp.h"

#include <cmath>
#include <cstring>

#include "sgb/spc700.h"

// Emulates the sound unit: register writes mostly just store bytes, and dsp_sample does the work,
// reading registers and sound RAM to key on voices, mix them, run the echo and queue a frame. The
// order of its steps matters, because the voices use this sample's counter and noise, and the echo
// is read before it is written back. All state sits in the one Dsp object. dsp_reset has to run
// first, since it also builds the interpolation table. dsp_take_samples drains the queue, and the
// save functions split the object at the ring.
Dsp dsp;

// clang-format off
const uint16_t dsp_rate_period[32] = {
    30721, 2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64, 48, 40, 32, 24, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2, 1,
};
// Offsets shift each rate against the shared counter. Rate 2 (period 1536, offset 1040) fires when
// the counter modulo 1536 is 496. Rate 0 never fires: counter plus 1 stays within 1-30720, below
// its period of 30721.
const uint16_t dsp_rate_offset[32] = {
    1, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536,
    0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 0, 0,
};
// clang-format on

namespace {

Dsp &D = dsp;

inline int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int sreg(uint8_t addr) { return (int8_t)D.regs[addr]; }
inline uint8_t ram8(unsigned addr) { return spc.ram[addr & 0xFFFF]; }
inline uint16_t ram16(unsigned addr) { return (uint16_t)(ram8(addr) | ram8(addr + 1) << 8); }

// Envelope step. `r` points at the voice's registers.
void envelope_step(DspVoice &v, const uint8_t *r) {
    // Release ignores the rate table and falls by 8 on each call, so a full level of 0x7FF reaches
    // zero in 256 samples.
    if (v.env_mode == DSP_ENV_RELEASE) {
        v.env = v.env > 8 ? v.env - 8 : 0;
        return;
    }
    const uint8_t adsr1 = r[DSP_ADSR1], adsr2 = r[DSP_ADSR2], gain = r[DSP_GAIN];
    // Decay ends when the level's top three bits reach the sustain level:
    // ADSR(2) bits 5-7 under ADSR, GAIN bits 5-7 under GAIN (the register
    // in use; a voice switched back to ADSR keeps the mode it reached).
    int rate, nv;
    if (adsr1 & 0x80) {
        if (v.env_mode == DSP_ENV_ATTACK) {
            rate = (adsr1 & 0x0F) * 2 + 1;
            // Rate 31 climbs in two samples: 0 to 1024, then 2048, which is clamped to 0x7FF below
            // and starts the decay.
            nv = v.env + (rate == 31 ? 1024 : 32);
        } else if (v.env_mode == DSP_ENV_DECAY) {
            rate = ((adsr1 >> 4) & 7) * 2 + 16;
            // The step shrinks with the level: 0x7FF loses 8, while 0 stays 0 because -1 >> 8 is
            // -1 and cancels the final 1.
            nv = v.env - ((v.env - 1) >> 8) - 1;
            if ((nv >> 8) == (adsr2 >> 5)) v.env_mode = DSP_ENV_SUSTAIN;
        } else {
            rate = adsr2 & 0x1F;
            nv = v.env - ((v.env - 1) >> 8) - 1;
        }
    } else if (!(gain & 0x80)) {
        // Direct: the level is set at once, without a rate.
        v.env = v.hidden_env = (gain & 0x7F) * 16;
        if (v.env_mode == DSP_ENV_DECAY && (v.env >> 8) == (gain >> 5)) v.env_mode = DSP_ENV_SUSTAIN;
        return;
    } else {
        rate = gain & 0x1F;
        switch ((gain >> 5) & 3) {
        case 0: nv = v.env - 32; break;                          // linear decrease
        case 1: nv = v.env - ((v.env - 1) >> 8) - 1; break;      // exponential decrease
        case 2: nv = v.env + 32; break;                          // linear increase
        default: nv = v.env + (v.hidden_env < 0x600 ? 32 : 8); break;  // bent increase
        }
        if (v.env_mode == DSP_ENV_DECAY && (nv >> 8) == (gain >> 5)) v.env_mode = DSP_ENV_SUSTAIN;
    }
    // The candidate level is kept before clamping and even when the rate does not fire; the bent
    // increase picks its slope from it. The mode changes also follow the candidate, so an attack
    // at 2016 turns to decay on the next call, whatever the rate.
    v.hidden_env = nv;
    if (nv < 0 || nv > 0x7FF) {
        nv = nv < 0 ? 0 : 0x7FF;
        if (v.env_mode == DSP_ENV_ATTACK) v.env_mode = DSP_ENV_DECAY;
    }
    if (dsp_rate_fires(rate)) v.env = nv;
}

// pos is at most 15, so s[3] reaches the last entry, samples[18]. The first three products wrap to
// 16 bits and only the last addition is clamped, so the order of the terms affects loud results.
inline int gauss_interpolate(const DspVoice &v) {
    const int16_t *t = D.gauss;
    const int16_t *s = v.samples + v.pos;
    int k = v.frac >> 4;
    int out = (t[255 - k] * s[0] >> 11) + (t[511 - k] * s[1] >> 11) + (t[256 + k] * s[2] >> 11);
    out = (int16_t)out;
    out += t[k] * s[3] >> 11;
    return clamp16(out) & ~1;
}

// Moves a voice past the end of its block.
void next_block(DspVoice &v, int vi) {
    // This is the header of the block just played: bit 0 ends the sample, bit 1 makes it loop.
    // Without the loop bit the level drops to 0, and dsp_sample then deactivates the voice in the
    // same call.
    uint8_t header = ram8(v.brr_addr);
    uint16_t next = (uint16_t)(v.brr_addr + 9);
    if (header & 1) {
        D.regs[DSP_ENDX] |= (uint8_t)(1u << vi);
        if (header & 2) {
            // A directory entry is 4 bytes, start address then loop address. With DIR 0x10 and
            // SRCN 3 the loop address is read at 0x100E.
            next = ram16(D.regs[DSP_DIR] * 256u + D.regs[vi << 4 | DSP_SRCN] * 4u + 2u);
        } else {
            v.env_mode = DSP_ENV_RELEASE;
            v.env = 0;
        }
    }
    v.brr_addr = next;
    brr_decode_block(&v);
    v.pos = 0;
}

void ring_push(int l, int r) {
    // When full, the oldest frame is dropped, so the newest frames survive if nobody drains the
    // ring.
    if (D.ring_count == DSP_RING_FRAMES) {
        D.ring_read = (D.ring_read + 1) % DSP_RING_FRAMES;
        D.ring_count--;
    }
    D.ring[D.ring_write] = (uint32_t)(uint16_t)l | (uint32_t)(uint16_t)r << 16;
    D.ring_write = (D.ring_write + 1) % DSP_RING_FRAMES;
    D.ring_count++;
}

}  // namespace

bool dsp_rate_fires(int rate) {
    // The counter cycles through 30720 values, a multiple of each period from rate 1 up, so its
    // wrap does not disturb their spacing.
    return (D.counter + dsp_rate_offset[rate]) % dsp_rate_period[rate] == 0;
}

void gauss_init(void) {
    double g[512];
    for (int i = 0; i < 512; i++) {
        double x = 2.0 - i / 256.0;
        g[i] = std::exp(-(x * x) / 0.7938);
    }
    // Scales each group of four weights to sum to about 2048, which the >> 11 in gauss_interpolate
    // cancels. Steps i and 255 - i name the same four entries, so each is simply written twice.
    for (int i = 0; i < 256; i++) {
        const int idx[4] = {255 - i, 511 - i, 256 + i, i};
        double sum = g[idx[0]] + g[idx[1]] + g[idx[2]] + g[idx[3]];
        for (int j = 0; j < 4; j++) D.gauss[idx[j]] = (int16_t)std::nearbyint(g[idx[j]] * 2048.0 / sum);
    }
}

void brr_decode_block(DspVoice *v) {
    uint16_t addr = v->brr_addr;
    uint8_t header = ram8(addr);
    int shift = header >> 4, filter = (header >> 2) & 3;
    // The last three samples move to the front so interpolation can span the block boundary. The
    // filter history is halved because samples are stored doubled.
    v->samples[0] = v->samples[16];
    v->samples[1] = v->samples[17];
    v->samples[2] = v->samples[18];
    int p1 = v->samples[18] >> 1, p2 = v->samples[17] >> 1;
    for (int i = 0; i < 16; i++) {
        uint8_t byte = ram8(addr + 1u + (unsigned)(i >> 1));
        int n = (i & 1) ? (byte & 0x0F) : (byte >> 4);
        if (n >= 8) n -= 16;
        int s;
        if (shift <= 12) s = (n * (1 << shift)) >> 1;
        else s = n < 0 ? -2048 : 0;
        switch (filter) {
        case 1: s += p1 + ((-p1) >> 4); break;
        case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
        case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
        default: break;
        }
        s = clamp16(s);
        // Doubling wraps rather than clamps: 20000 becomes -25536, and the filter continues from
        // the wrapped value.
        int16_t stored = (int16_t)(uint16_t)(s * 2);
        v->samples[3 + i] = stored;
        p2 = p1;
        p1 = stored >> 1;
    }
}

void dsp_reset(void) {
    std::memset(D.regs, 0, sizeof D.regs);
    D.regs[DSP_FLG] = 0xE0;
    std::memset(D.voice, 0, sizeof D.voice);
    std::memset(D.fir_hist, 0, sizeof D.fir_hist);
    D.kon_pending = 0;
    D.counter = 0;
    // The noise register must not start at zero, since its feedback would then stay zero for good.
    D.noise = 0x4000;
    D.fir_pos = 0;
    D.echo_offset = 0;
    D.echo_length = 4;
    D.ring_read = D.ring_write = D.ring_count = 0;
    gauss_init();
}

uint8_t dsp_read(uint8_t addr) { return D.regs[addr & 0x7F]; }

void dsp_write(uint8_t addr, uint8_t v) {
    addr &= 0x7F;
    if (addr == DSP_ENDX) {
        D.regs[DSP_ENDX] = 0;
        return;
    }
    D.regs[addr] = v;
    // Bits accumulate until the next dsp_sample, so two writes in between both take effect.
    if (addr == DSP_KON) D.kon_pending |= v;
}

void dsp_sample(void) {
    uint8_t *regs = D.regs;

    // 1. The rate counter.
    D.counter = D.counter == 0 ? 30719 : D.counter - 1;

    // 2. Key-on.
    if (D.kon_pending) {
        for (int vi = 0; vi < 8; vi++) {
            if (!(D.kon_pending & (1u << vi))) continue;
            regs[DSP_ENDX] &= (uint8_t)~(1u << vi);
            DspVoice &v = D.voice[vi];
            v = DspVoice{};
            v.active = 1;
            v.env_mode = DSP_ENV_ATTACK;
            // The key-on call itself counts as the first of five silent samples.
            v.kon_delay = 5;
            v.brr_addr = ram16(regs[DSP_DIR] * 256u + regs[vi << 4 | DSP_SRCN] * 4u);
            brr_decode_block(&v);
        }
        D.kon_pending = 0;
    }

    // 3. Noise.
    const uint8_t flg = regs[DSP_FLG];
    if (dsp_rate_fires(flg & 0x1F)) {
        unsigned n = D.noise;
        D.noise = (uint16_t)((n >> 1) | (((n ^ (n >> 1)) & 1) << 14));
    }

    // 4. Voices.
    int main_l = 0, main_r = 0, echo_l = 0, echo_r = 0;
    int prev_out = 0;
    const uint8_t koff = regs[DSP_KOFF], pmon = regs[DSP_PMON], non = regs[DSP_NON], eon = regs[DSP_EON];
    for (int vi = 0; vi < 8; vi++) {
        DspVoice &v = D.voice[vi];
        uint8_t *r = regs + (vi << 4);
        const unsigned bit = 1u << vi;
        int out = 0;
        if (v.active) {
            // KOFF is tested on each sample and not cleared here, so a bit left set keeps forcing
            // the voice into release.
            if (koff & bit) {
                v.env_mode = DSP_ENV_RELEASE;
                if (flg & 0x80) v.env = 0;
            } else if (flg & 0x80) {
                v.env_mode = DSP_ENV_RELEASE;
                v.env = 0;
            }
            if (v.kon_delay > 0) {
                v.kon_delay--;
                r[DSP_OUTX] = 0;
            } else {
                int pitch = (r[DSP_PH] << 8 | r[DSP_PL]) & 0x3FFF;
                if (vi > 0 && (pmon & bit)) {
                    // The previous voice's output, before volume, scales the pitch from zero to
                    // almost double: 0x1000 becomes 8188 at a prev_out of 32750.
                    pitch += (pitch * (prev_out >> 5)) >> 10;
                    pitch = pitch < 0 ? 0 : (pitch > 0x3FFF ? 0x3FFF : pitch);
                }
                // A noise voice still steps through its blocks below, so it sets ENDX and can end
                // like any other.
                int s = (non & bit) ? (int16_t)(uint16_t)(D.noise * 2) : gauss_interpolate(v);
                out = ((s * v.env) >> 11) & ~1;
                r[DSP_OUTX] = (uint8_t)((s * v.env) >> 19);
                envelope_step(v, r);
                v.frac += pitch;
                // The highest pitch can advance four samples in one frame, hence a loop.
                while (v.frac > 4095) {
                    v.frac -= 4096;
                    if (++v.pos > 15) next_block(v, vi);
                }
                if (v.env == 0 && v.env_mode == DSP_ENV_RELEASE) v.active = 0;
                r[DSP_ENVX] = (uint8_t)(v.env >> 4);
            }
        } else {
            r[DSP_OUTX] = 0;
        }
        int l = clamp16((out * sreg(vi << 4 | DSP_VOLL)) >> 7);
        int rr = clamp16((out * sreg(vi << 4 | DSP_VOLR)) >> 7);
        main_l = clamp16(main_l + l);
        main_r = clamp16(main_r + rr);
        if (eon & bit) {
            echo_l = clamp16(echo_l + l);
            echo_r = clamp16(echo_r + rr);
        }
        prev_out = out;
    }

    // 5. Echo read and FIR.
    const unsigned a = (regs[DSP_ESA] * 256u + (unsigned)D.echo_offset) & 0xFFFF;
    // fir_pos marks the newest entry and the one after it is the oldest, so C0 weights the oldest
    // frame and 0x7F the newest.
    D.fir_pos = (D.fir_pos + 1) & 7;
    D.fir_hist[D.fir_pos][0] = (int16_t)((int16_t)ram16(a) >> 1);
    D.fir_hist[D.fir_pos][1] = (int16_t)((int16_t)ram16(a + 2) >> 1);
    int fir[2];
    for (int side = 0; side < 2; side++) {
        int sum = 0;
        for (int i = 0; i < 7; i++)
            sum += (sreg((uint8_t)(i << 4 | DSP_C0)) * D.fir_hist[(D.fir_pos + 1 + i) & 7][side]) >> 6;
        sum = (int16_t)sum;
        sum += (sreg(0x7F) * D.fir_hist[D.fir_pos][side]) >> 6;
        fir[side] = clamp16(sum) & ~1;
    }

    // 6. Echo write.
    if (!(flg & 0x20)) {
        const int efb = sreg(DSP_EFB);
        int wl = clamp16(echo_l + ((fir[0] * efb) >> 7)) & ~1;
        int wr = clamp16(echo_r + ((fir[1] * efb) >> 7)) & ~1;
        // The write goes to the address just read, so it returns one pass later: EDL 1 gives 2048
        // bytes, or 512 frames. It overwrites whatever else the sound RAM holds there.
        spc.ram[a] = (uint8_t)wl;
        spc.ram[(a + 1) & 0xFFFF] = (uint8_t)(wl >> 8);
        spc.ram[(a + 2) & 0xFFFF] = (uint8_t)wr;
        spc.ram[(a + 3) & 0xFFFF] = (uint8_t)(wr >> 8);
    }

    // 7. Echo offset; EDL is taken at the start of each pass.
    if (D.echo_offset == 0) {
        int edl = regs[DSP_EDL] & 0x0F;
        if (edl == 0) {
            // The offset stays 0 here, so EDL is read again on the next sample.
            D.echo_length = 4;
        } else {
            D.echo_length = edl * 2048;
            D.echo_offset = 4;
        }
    } else {
        D.echo_offset += 4;
        if (D.echo_offset >= D.echo_length) D.echo_offset = 0;
    }

    // 8. Output and 9. the ring.
    int out_l = 0, out_r = 0;
    if (!(flg & 0x40)) {
        out_l = clamp16(((main_l * sreg(DSP_MVOLL)) >> 7) + ((fir[0] * sreg(DSP_EVOLL)) >> 7));
        out_r = clamp16(((main_r * sreg(DSP_MVOLR)) >> 7) + ((fir[1] * sreg(DSP_EVOLR)) >> 7));
    }
    // Muted samples are queued as silence too, which keeps the frame count steady.
    ring_push(out_l, out_r);
}

size_t dsp_take_samples(uint32_t *out, size_t max) {
    size_t n = 0;
    while (n < max && D.ring_count > 0) {
        out[n++] = D.ring[D.ring_read];
        D.ring_read = (D.ring_read + 1) % DSP_RING_FRAMES;
        D.ring_count--;
    }
    return n;
}

// The voices, the echo unit and the rate counter, without the output ring
// (dsp_queue_save) and the interpolation table, which never changes.
size_t dsp_state_save(uint8_t *out) {
    // Raw bytes up to ring are the saved format, so a field's place in the struct decides whether
    // it is saved, and moving one changes the layout.
    if (out) memcpy(out, &D, offsetof(Dsp, ring));
    return offsetof(Dsp, ring);
}

bool dsp_state_load(const uint8_t *in, size_t n, bool apply) {
    if (n != offsetof(Dsp, ring)) return false;
    DspVoice voice[8];
    memcpy(voice, in + offsetof(Dsp, voice), sizeof voice);
    // Both values index arrays in gauss_interpolate, so a state outside these ranges is refused
    // before anything is changed.
    for (const DspVoice &v : voice)
        if (v.pos < 0 || v.pos > 15 || v.frac < 0 || v.frac > 4095) return false;
    if (apply) memcpy(&D, in, n);
    return true;
}

size_t dsp_queue_save(uint8_t *out) {
    const uint32_t count = (uint32_t)D.ring_count;
    if (out) {
        memcpy(out, &count, 4);
        for (uint32_t i = 0; i < count; i++)
            memcpy(out + 4 + 4 * (size_t)i, &D.ring[(D.ring_read + i) % DSP_RING_FRAMES], 4);
    }
    return 4 + 4 * (size_t)count;
}

bool dsp_queue_load(const uint8_t *in, size_t n, bool apply) {
    uint32_t count;
    if (n < 4) return false;
    memcpy(&count, in, 4);
    if (count > DSP_RING_FRAMES || n != 4 + 4 * (size_t)count) return false;
    if (apply) {
        memcpy(D.ring, in + 4, 4 * (size_t)count);
        D.ring_read = 0;
        // A full ring gives write index 0, equal to the read index; ring_count tells full from
        // empty.
        D.ring_write = count % DSP_RING_FRAMES;
        D.ring_count = count;
    }
    return true;
}
