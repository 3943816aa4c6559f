// Test and diagnostic outputs. Hash logs of an interpreter run and a native
// run with the same input must agree line for line.
#include "platform/diag.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/interp.h"
#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/wav_out.h"
#include "ppu/ppu.h"
#include "state/snapshot.h"

namespace {

struct Diag {
    FILE *hash_log;
    bool random_on;
    uint64_t rng;
    bool output_failed;  // an output file of the run was not written
    bool env_read;
    const char *ramlog;
    const char *hold;
    uint8_t random_buttons;  // the latest draw, what player 1 returns to after a hold
    uint8_t held;            // players (bit 0 = player 1) a hold group set last frame
    uint8_t before_hold[4];  // their buttons when the hold began
} s;

void env_once(void)
{
    if (s.env_read)
        return;
    // A separate flag is needed because an unset variable also leaves a null pointer; the
    // environment is thus searched only once.
    s.env_read = true;
    s.ramlog = getenv("QD_RAMLOG");
    s.hold = getenv("QD_HOLD");
}

// One line with the system's reason (errno as the failure left it); the run
// then ends with status 1.
void output_failed(const char *path)
{
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    s.output_failed = true;
}

uint64_t part_hash(const uint8_t *p, size_t n)
{
    // Polynomial hash modulo 2^64: the bytes 1, 2 give 1 * 31 + 2 = 33, while 2, 1 give 63, so
    // order counts.
    uint64_t h = 0;
    for (size_t i = 0; i < n; i++)
        h = h * 31 + p[i];
    return h;
}

} // namespace

bool diag_input_seed(const char *script, uint64_t *seed)
{
    // the seed as C writes numbers (decimal, 0x hex, 0 octal), whole
    if (strncmp(script, "random:", 7) != 0 || !isdigit((unsigned char)script[7]))
        return false;
    char *end = nullptr;
    errno = 0;
    *seed = strtoull(script + 7, &end, 0);
    return *end == '\0' && errno != ERANGE;
}

bool diag_init(void)
{
    if (opt.input_script) {
        uint64_t seed = 0;
        if (!diag_input_seed(opt.input_script, &seed)) {
            fprintf(stderr, "unknown input script '%s' (expected random:SEED, SEED a number)\n", opt.input_script);
            return false;
        }
        s.rng = seed * 0x9E3779B1ull + 1;
        s.random_on = true;
    }
    if (opt.hash_log) {
        s.hash_log = os_fopen(opt.hash_log, "wb");
        if (!s.hash_log) {
            output_failed(opt.hash_log);
            return false;
        }
    }
    if (opt.headless && opt.wav && !wav_out_open(opt.wav))
        return false;
    return true;
}

bool random_input_active(void)
{
    return s.random_on;
}

bool wav_capture_open(void)
{
    return wav_out_active();
}

uint64_t frame_hash(void)
{
    // Each call continues from the previous hash, so changing the order or set of inputs changes
    // every logged value.
    uint64_t h = 0x14650FB0739D0383ull;
    h = fnv64(h, &ppu_shades[0][0], sizeof ppu_shades);
    h = fnv64(h, gb.wram, sizeof gb.wram);
    h = fnv64(h, gb.hram, sizeof gb.hram);
    const uint8_t regs[] = {R.a, R.f, R.b, R.c, R.d, R.e, R.h, R.l,
                            (uint8_t)R.sp, (uint8_t)(R.sp >> 8)};
    h = fnv64(h, regs, sizeof regs);
    uint8_t cyc[8];
    // Takes the counter apart from the lowest byte up, so the hash does not depend on the byte
    // order of the host.
    for (int i = 0; i < 8; i++)
        cyc[i] = (uint8_t)(gb.cycles >> (8 * i));
    return fnv64(h, cyc, sizeof cyc);
}

void hash_log_frame(void)
{
    if (!s.hash_log)
        return;
    FILE *f = s.hash_log;
    bool ok = fprintf(f, "%llu %016llx", (unsigned long long)gb.frame_count, (unsigned long long)frame_hash()) >= 0;
    if (getenv("QD_HASHPARTS")) {
        const uint64_t shades = part_hash(&ppu_shades[0][0], sizeof ppu_shades);
        ok = ok && fprintf(f, "  shades %016llx", (unsigned long long)shades) >= 0;
        ok = ok && fprintf(f, " wram %016llx", (unsigned long long)part_hash(gb.wram, sizeof gb.wram)) >= 0;
        ok = ok && fprintf(f, " hram %016llx cyc %llu sp %04X a %02X\n",
                           (unsigned long long)part_hash(gb.hram, sizeof gb.hram), (unsigned long long)gb.cycles,
                           R.sp, R.a) >= 0;
    } else {
        ok = ok && fputc('\n', f) != EOF;
    }
    if (!ok) {
        // said now, not at the end of a long run; the run goes on without it
        file_close(f, false);
        s.hash_log = nullptr;
        output_failed(opt.hash_log);
    }
}

void random_input_frame(void)
{
    // A draw stays in force for six frames, as frames that are no multiple of 6 leave the buttons
    // alone.
    if (!s.random_on || gb.frame_count % 6 != 0)
        return;
    // The table holds no direction, four single ones and four diagonals; 0x05 is right plus up.
    // Opposite pairs such as 0x03 do not occur.
    static const uint8_t dirs[9] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x05, 0x06, 0x09, 0x0A};
    uint64_t x = s.rng;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s.rng = x;
    uint8_t b = dirs[x % 9];
    // Button 0x10 joins about one draw in 3, 0x20 one in 5, 0x80 one in 23 and 0x40 one in 97.
    if ((x >> 8) % 3 == 0)
        b |= 0x10;
    if ((x >> 12) % 5 == 0)
        b |= 0x20;
    if ((x >> 16) % 23 == 0)
        b |= 0x80;
    if ((x >> 24) % 97 == 0)
        b |= 0x40;
    // Kept apart from gb.buttons because a hold may replace the byte there in the same frame.
    s.random_buttons = b;
    gb.buttons[0] = b;
}

void ramlog_frame(void)
{
    env_once();
    unsigned lo, hi;
    // Both ends are hexadecimal and included: C000-C00F prints 16 bytes. A malformed or reversed
    // range prints nothing.
    if (!s.ramlog || sscanf(s.ramlog, "%x-%x", &lo, &hi) != 2 || lo > hi || hi > 0xFFFF)
        return;
    fprintf(stderr, "ram %llu", (unsigned long long)gb.frame_count);
    // The counter is wider than 16 bits so that the loop can end when hi is FFFF.
    for (unsigned a = lo; a <= hi; a++)
        fprintf(stderr, " %02X", mem_read((uint16_t)a));
    fputc('\n', stderr);
}

// A group overrides a player's buttons for its frames only: once no group
// covers a player any more, the buttons go back to what they were without
// the hold (the power-on state or the latest random draw).
void hold_frame(void)
{
    env_once();
    if (!s.hold)
        return;
    // -1 marks a player without a covering group; 0 is a real value that holds all buttons
    // released.
    int value[4] = {-1, -1, -1, -1};  // the last covering group wins
    const char *p = s.hold;
    // Frames and player are decimal, buttons hexadecimal: "60-120:10@2;200:80" holds 0x10 for
    // player 2 in frames 60 to 120 and 0x80 for player 1 in frame 200. A group without its colon
    // ends the parsing, but earlier groups still count.
    while (*p) {
        char *end;
        unsigned long from = strtoul(p, &end, 10);
        unsigned long to = from;
        if (*end == '-')
            to = strtoul(end + 1, &end, 10);
        if (*end != ':')
            break;
        unsigned long buttons = strtoul(end + 1, &end, 16);
        unsigned long player = 1;
        if (*end == '@')
            player = strtoul(end + 1, &end, 10);
        if (from <= gb.frame_count && gb.frame_count <= to && player >= 1 && player <= 4)
            value[player - 1] = (uint8_t)buttons;
        p = strchr(end, ';');
        if (!p)
            break;
        p++;
    }
    for (int i = 0; i < 4; i++) {
        const uint8_t bit = (uint8_t)(1u << i);
        if (value[i] >= 0) {
            // Saved only on the first held frame; later the byte already contains the held value,
            // and saving it would lose the original.
            if (!(s.held & bit))
                s.before_hold[i] = gb.buttons[i];
            s.held |= bit;
            gb.buttons[i] = (uint8_t)value[i];
        } else if (s.held & bit) {
            s.held &= (uint8_t)~bit;
            // Player 1 returns to the latest draw under random input, since draws continue during
            // a hold and the saved byte may be outdated.
            gb.buttons[i] = i == 0 && s.random_on ? s.random_buttons : s.before_hold[i];
        }
    }
}

void wav_capture_frame(void)
{
    if (!wav_out_active())
        return;
    int16_t buf[4096 * 2];
    size_t n = platform_collect_audio(buf, 4096);
    wav_out_append(buf, n);
}

void screenshot_write(void)
{
    if (!opt.screenshot)
        return;
    FILE *f = os_fopen(opt.screenshot, "wb");
    if (!f) {
        output_failed(opt.screenshot);
        return;
    }
    int w = 0, h = 0;
    const uint32_t *img = compose_frame(&w, &h, 0);
    if (!file_close(f, ppm_write(f, img, w, h)))
        output_failed(opt.screenshot);
}

void vram_dump_write(void)
{
    const char *path = getenv("QD_DUMP_VRAM");
    if (!path)
        return;
    FILE *f = os_fopen(path, "wb");
    if (!f) {
        output_failed(path);
        return;
    }
    const bool ok = fwrite(gb.vram, 1, sizeof gb.vram, f) == sizeof gb.vram &&
                    fwrite(gb.io, 1, sizeof gb.io, f) == sizeof gb.io;
    if (!file_close(f, ok))
        output_failed(path);
}

void debug_lines_write(void)
{
    if (!getenv("QD_DEBUG"))
        return;
    gb_sync(); // every cycle counted
    fprintf(stderr, "interpreted instructions: %llu\n", (unsigned long long)interp_count);
    fprintf(stderr, "frames=%llu cycles=%llu pc=%04X bank=%u sp=%04X lcdc=%02X ie=%02X if=%02X ime=%d\n",
            (unsigned long long)gb.frame_count, (unsigned long long)gb.cycles, R.pc, gb.rom_bank, R.sp,
            gb.io[IO_LCDC], gb.ie, gb.io[IO_IF], R.ime);
}

bool diag_close(void)
{
    if (s.hash_log) {
        if (!file_close(s.hash_log, true))
            output_failed(opt.hash_log);
        s.hash_log = nullptr;
    }
    const bool wav_ok = wav_out_close();
    return wav_ok && !s.output_failed;
}

// The test aids' input in a state, so that a run loaded from it with the
// same --input and QD_HOLD goes on pressing what the saving run pressed.
size_t diag_state_save(uint8_t *out)
{
    StateOut o{out, 0};
    o.put(&s.rng, sizeof s.rng);
    o.put(&s.random_buttons, 1);
    o.put(&s.held, 1);
    o.put(s.before_hold, sizeof s.before_hold);
    return o.n;
}

bool diag_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != diag_state_save(nullptr))
        return false;
    if (apply) {
        StateIn i{in, 0};
        i.get(&s.rng, sizeof s.rng);
        i.get(&s.random_buttons, 1);
        i.get(&s.held, 1);
        i.get(s.before_hold, sizeof s.before_hold);
    }
    return true;
}
