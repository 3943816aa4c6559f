// Instruction trace and memory pokes, switched on by environment variables.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/dispatch.h"
#include "gb.h"
#include "os/os.h"

bool trace_enabled;

namespace {

struct Trace {
    bool env_read;
    FILE *file;
    int first_frame;
    bool pokes_read;
    const char *pokes; // null: no QD_POKE
} t;

// A decimal frame number as atol reads it; nothing readable or a negative
// number counts as 0, and a number past INT_MAX never starts the trace.
int first_traced_frame(const char *text)
{
    if (!text)
        return 0;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || v < 0)
        return 0;
    return errno == ERANGE || v > INT_MAX ? INT_MAX : (int)v;
}

void trace_init(void)
{
    t.env_read = true;
    t.first_frame = first_traced_frame(getenv("QD_TRACE_FROM"));
    const char *path = getenv("QD_TRACE");
    if (path) {
        t.file = os_fopen(path, "wb");
        if (!t.file)
            fprintf(stderr, "trace: cannot write %s: %s - tracing off\n", path, strerror(errno));
    }
    if (!t.file)
        t.first_frame = INT_MAX;
}

// Groups "FRAME:ADDR[=VAL],ADDR...;..." are parsed again every frame; the
// text is short and this keeps no state that could go stale.
void apply_pokes(const char *s)
{
    while (*s) {
        char *end;
        unsigned long frame = strtoul(s, &end, 10);
        if (*end != ':')
            return;
        s = end + 1;
        bool now = frame == gb.frame_count;
        for (;;) {
            unsigned long addr = strtoul(s, &end, 16);
            unsigned long val = 0;
            s = end;
            if (*s == '=') {
                val = strtoul(s + 1, &end, 16);
                s = end;
            }
            if (now)
                mem_write((uint16_t)addr, (uint8_t)val);
            if (*s == ',') {
                s++;
                continue;
            }
            break;
        }
        if (*s != ';') {
            // an address followed by anything else ends its group
            while (*s && *s != ';')
                s++;
            if (!*s)
                return;
        }
        s++;
    }
}

} // namespace

void trace_frame(void)
{
    if (!t.env_read)
        trace_init();
    if (t.file && t.first_frame <= (int)(uint32_t)gb.frame_count && !trace_enabled) {
        trace_enabled = true;
        dispatch_watch_update();
    }
    if (!t.pokes_read) {
        t.pokes_read = true;
        t.pokes = getenv("QD_POKE");
    }
    if (t.pokes)
        apply_pokes(t.pokes);
}

void trace_insn(uint16_t pc)
{
    unsigned bank = pc < 0x4000 ? gb.rom_bank0 : pc < 0x8000 ? gb.rom_bank : 0;
    fprintf(t.file, "%llu %02X:%04X a%02X f%02X b%02X c%02X d%02X e%02X h%02X l%02X sp%04X ly%02X\n",
            (unsigned long long)gb.cycles, bank, pc, R.a, R.f, R.b, R.c, R.d, R.e, R.h, R.l, R.sp,
            gb.io[IO_LY]);
}

void trace_read(uint16_t addr, uint8_t v)
{
    fprintf(t.file, "  R %04X=%02X\n", addr, v);
}

// Test aid: QD_SERIAL names a file that receives every byte the game sends
// over the link port, which is where test ROMs report their results.
void trace_serial(uint8_t v)
{
    static int state = -1;
    static FILE *f;
    if (state < 0) {
        const char *path = getenv("QD_SERIAL");
        f = path ? os_fopen(path, "wb") : nullptr;
        if (path && !f)
            fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
        state = f ? 1 : 0;
    }
    if (state && (fputc(v, f) == EOF || fflush(f) != 0)) {
        fprintf(stderr, "cannot write %s: %s\n", getenv("QD_SERIAL"), strerror(errno));
        state = 0; // one line, not one per byte
    }
}

void trace_write(uint16_t addr, uint8_t v)
{
    fprintf(t.file, "  W %04X=%02X\n", addr, v);
}
