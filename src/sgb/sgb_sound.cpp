// SGB sound driver loader, port protocol and mixing.
#include "sgb/sgb_sound.h"

#include "mods/audio_hook.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "sgb/dsp.h"
#include "frontend/file.h"
#include "gb.h"
#include "sgb/spc700.h"
#include "state/snapshot.h"


SgbSound sgb_snd;

namespace {

SgbSound &M = sgb_snd;
int spc_log_flag = -1;

inline unsigned le16(const uint8_t *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }

// One walk of the upload-block chain starting at offset i (the driver search
// rules): at most 16 headers (the terminator included), each needing its 4
// header bytes in the image; a destination below 0x0200 or a block running
// past 0x10000 fails the walk. Data bytes are never read here.
struct Chain {
    int blocks;             // data blocks before the terminator
    size_t total;           // their lengths added up
    bool big_at_0400;       // a block longer than 4095 bytes loaded at 0x0400
    unsigned first_dest;    // destination of the first block
    unsigned entry;         // the terminator's address field
};

bool walk_chain(const uint8_t *d, size_t size, size_t i, Chain *c) {
    *c = Chain{};
    size_t p = i;
    for (int n = 0; n < 16; n++) {
        if (p > size || size - p < 4) return false;
        unsigned len = le16(d + p), dest = le16(d + p + 2);
        if (len == 0) {
            c->entry = dest;
            return true;
        }
        if (dest < 0x0200 || len + dest > 0x10000) return false;
        if (c->blocks == 0) c->first_dest = dest;
        c->blocks++;
        c->total += len;
        if (len > 4095 && dest == 0x0400) c->big_at_0400 = true;
        p += 4 + (size_t)len;
    }
    return false;
}

// Copies a chain's blocks into sound RAM; stops at the terminator, at a
// header or block that would run past the end of the data. Returns the
// terminator's address field through *entry when one was reached.
bool copy_chain(const uint8_t *d, size_t size, size_t p, unsigned *entry) {
    while (p <= size && size - p >= 4) {
        unsigned len = le16(d + p), dest = le16(d + p + 2);
        if (len == 0) {
            if (entry) *entry = dest;
            return true;
        }
        if (len > size - p - 4) return false;
        const uint8_t *src = d + p + 4;
        for (unsigned k = 0; k < len; k++) spc.ram[(dest + k) & 0xFFFF] = src[k];
        p += 4 + (size_t)len;
    }
    return false;
}

bool spc_log_enabled() {
    if (spc_log_flag < 0) spc_log_flag = std::getenv("QD_SPC_LOG") ? 1 : 0;
    return spc_log_flag == 1;
}

void set_pending(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
    M.pending[1] = (uint8_t)b1;
    M.pending[2] = (uint8_t)b2;
    M.pending[3] = (uint8_t)b3;
    M.pending[0] = (uint8_t)b4;
}

// "QD_SGB_SOUND": entries "frame:b1,b2,b3,b4" separated by ";", values in
// hexadecimal in SOUND packet byte order; parsing stops at the first
// malformed entry.
void inject_from_env() {
    const char *p = std::getenv("QD_SGB_SOUND");
    if (!p) return;
    while (*p) {
        if (!std::isdigit((unsigned char)*p)) break;
        char *end;
        unsigned long long frame = std::strtoull(p, &end, 10);
        if (*end != ':') break;
        unsigned v[4];
        int used = 0;
        if (std::sscanf(end + 1, "%x,%x,%x,%x%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 || used == 0) break;
        if (frame == gb.frame_count) set_pending(v[0], v[1], v[2], v[3]);
        p = end + 1 + used;
        if (*p != ';') break;
        p++;
    }
}

}  // namespace

const uint8_t *sgb_bios_strip_header(const uint8_t *data, size_t *size) {
    if (*size % 32768 == 512) {
        *size -= 512;
        return data + 512;
    }
    return data;
}

bool sgb_find_driver(const uint8_t *data, size_t size, size_t *offset) {
    Chain c;
    for (size_t i = 0; i + 5 <= size; i++) {
        if (!walk_chain(data, size, i, &c)) continue;
        if (c.entry == 0x0400 && c.blocks >= 1 && c.total > 32767 && c.big_at_0400) {
            *offset = i;
            return true;
        }
    }
    return false;
}

bool sgb_find_second_stream(const uint8_t *data, size_t size, size_t *offset) {
    Chain c;
    for (size_t i = 0; i + 5 <= size; i++) {
        if (!walk_chain(data, size, i, &c)) continue;
        if (c.blocks == 1 && c.first_dest == 0x2B00 && c.entry == 0x0400) {
            *offset = i;
            return true;
        }
    }
    return false;
}

bool sgb_bios_valid(const char *bios_path) {
    size_t size = 0;
    uint8_t *buf = file_read(bios_path, &size, SGB_BIOS_MAX);
    if (!buf) return false;
    size_t n = size;
    const uint8_t *img = sgb_bios_strip_header(buf, &n);
    size_t off;
    bool ok = sgb_find_driver(img, n, &off);
    std::free(buf);
    return ok;
}

bool sgb_sound_init_image(const uint8_t *data, size_t size, const char *name) {
    const uint8_t *img = sgb_bios_strip_header(data, &size);
    size_t drv, second;
    if (!sgb_find_driver(img, size, &drv)) {
        std::fprintf(stderr, "%s: no SGB sound driver found - SNES sound disabled\n", name);
        return false;
    }
    std::memset(spc.ram, 0, sizeof spc.ram);
    dsp_reset();
    spc_reset(0x0400);
    copy_chain(img, size, drv, nullptr);
    if (sgb_find_second_stream(img, size, &second)) copy_chain(img, size, second, nullptr);
    std::memset(M.sent, 0, sizeof M.sent);
    std::memset(M.pending, 0, sizeof M.pending);
    M.retries = 0;
    M.enabled = true;
    return true;
}

bool sgb_sound_init(const char *bios_path) {
    size_t size = 0;
    uint8_t *buf = file_read(bios_path, &size, SGB_BIOS_MAX);
    if (!buf) return false;
    bool ok = sgb_sound_init_image(buf, size, bios_path);
    std::free(buf);
    return ok;
}

bool sgb_sound_enabled(void) { return M.enabled; }

void sgb_sound_reset(void) {
    M = SgbSound{};
    spc_log_flag = -1;
}

void sgb_sound_command(const uint8_t *packet) {
    set_pending(packet[1], packet[2], packet[3], packet[4]);
}

void sgb_sound_transfer(const uint8_t *data, size_t n) {
    if (!M.enabled) return;
    spc_reset(0x0400);
    size_t p = 0;
    while (p <= n && n - p >= 4) {
        unsigned len = le16(data + p), dest = le16(data + p + 2);
        if (len == 0) {
            spc_jump((uint16_t)dest);
            return;
        }
        if (len > n - p - 4) return;
        for (unsigned k = 0; k < len; k++) spc.ram[(dest + k) & 0xFFFF] = data[p + 4 + k];
        p += 4 + (size_t)len;
    }
}

void sgb_sound_frame(void) {
    if (!M.enabled || apu_sample_rate() == 0) return;

    // 1. Test injection.
    inject_from_env();

    // 2. Handshake.
    bool echoed = true;
    for (int i = 0; i < 4; i++)
        if (spc_read_port(i) != M.sent[i]) echoed = false;
    if (echoed || M.retries >= SGB_SOUND_MAX_RETRIES) {
        for (int i = 0; i < 4; i++) {
            spc_write_port(i, M.pending[i]);
            M.sent[i] = M.pending[i];
        }
        M.pending[0] = M.pending[1] = M.pending[2] = 0;
        M.retries = 0;
    } else {
        for (int i = 0; i < 4; i++) spc_write_port(i, M.sent[i]);
        M.retries++;
    }

    // 3. Port log.
    if (spc_log_enabled()) {
        uint8_t out[4];
        for (int i = 0; i < 4; i++) out[i] = spc_read_port(i);
        if (std::memcmp(out, M.logged_out, 4) != 0 || std::memcmp(M.sent, M.logged_in, 4) != 0) {
            std::fprintf(stderr, "spc frame %llu: in %02X %02X %02X %02X  out %02X %02X %02X %02X%s\n",
                         (unsigned long long)gb.frame_count, M.sent[0], M.sent[1], M.sent[2], M.sent[3],
                         out[0], out[1], out[2], out[3], M.retries ? " (retrying)" : "");
            std::memcpy(M.logged_in, M.sent, 4);
            std::memcpy(M.logged_out, out, 4);
        }
    }

    // 4. Run one frame's worth of SPC700 cycles.
    double x = SGB_SPC_CYCLES_PER_FRAME + M.cycle_remainder;
    int whole = (int)x;
    M.cycle_remainder = x - whole;
    spc_run(whole);
}

void sgb_sound_mix(int16_t *buf, size_t n, int rate) {
    // A rate below 1 has no step forward through the DSP frames (a negative
    // one would run the phase down without bound).
    if (!M.enabled || rate <= 0 || n == 0) return;
    const bool replaced = mods_sgb_voice_active();
    const double step = 32000.0 / rate;
    for (size_t f = 0; f < n; f++) {
        M.phase += step;
        while (M.phase >= 1.0) {
            M.phase -= 1.0;
            M.prev[0] = M.cur[0];
            M.prev[1] = M.cur[1];
            uint32_t frame;
            if (dsp_take_samples(&frame, 1) == 1) {
                M.cur[0] = (int16_t)(frame & 0xFFFF);
                M.cur[1] = (int16_t)(frame >> 16);
            }
        }
        if (replaced) continue;
        for (int side = 0; side < 2; side++) {
            double v = M.prev[side] + (M.cur[side] - M.prev[side]) * M.phase;
            int s = buf[2 * f + side] + (int)(v * 0.5);
            buf[2 * f + side] = (int16_t)(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
        }
    }
}

// The SNES side travels only between runs that both have it: a run without
// a BIOS stays silent, and one with a BIOS keeps its own driver running when
// the state had none.
size_t sgb_sound_state_save(uint8_t *out) {
    StateOut o{out, 0};
    const uint8_t on = M.enabled;
    o.put(&on, 1);
    if (!on) return o.n;
    o.put(&M, sizeof M);
    o.n += spc_state_save(out ? out + o.n : nullptr);
    o.n += dsp_state_save(out ? out + o.n : nullptr);
    return o.n;
}

bool sgb_sound_state_load(const uint8_t *in, size_t n, bool apply) {
    if (n < 1 || in[0] > 1) return false;
    if (!in[0]) return n == 1;
    const size_t spc_n = spc_state_save(nullptr), dsp_n = dsp_state_save(nullptr);
    if (n != 1 + sizeof M + spc_n + dsp_n) return false;
    const uint8_t *spc_in = in + 1 + sizeof M, *dsp_in = spc_in + spc_n;
    if (!spc_state_load(spc_in, spc_n, false) || !dsp_state_load(dsp_in, dsp_n, false)) return false;
    if (!apply || !M.enabled) return true;
    memcpy(&M, in + 1, sizeof M);
    M.enabled = true;
    spc_state_load(spc_in, spc_n, true);
    dsp_state_load(dsp_in, dsp_n, true);
    return true;
}
