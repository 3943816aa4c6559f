// Rewind's history: the newest snapshot whole, and for every older one the
// bytes that differ from the one after it (XOR), compressed. Two snapshots a
// few frames apart differ in a few thousand bytes of the half megabyte, so
// each difference compresses to almost nothing but those bytes. Stepping
// back undoes the newest difference and applies the result.
#include "state/rewind.h"

#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/dispatch.h"
#include "gb.h"
#include "platform/osd.h"
#include "platform/platform.h"
#include "state/snapshot.h"

namespace {

constexpr int MAX_ENTRIES = REWIND_SECONDS * 60 / REWIND_INTERVAL;
// Fast: a difference is mostly zeros, which any level packs as runs.
constexpr int LEVEL = 1;

struct Entry {
    uint8_t *data;       // the compressed difference
    uint32_t stored;     // its size
    uint32_t span;       // bytes it covers: the larger of the two snapshots
    uint32_t older_size; // the size of the snapshot it leads back to
    uint64_t older_frame;
};

struct Hold {
    uint64_t frame;
    int steps;
    bool done;
};

struct Rewind {
    bool on;
    bool report; // QD_REWIND given: the figures at exit
    Hold holds[16];
    int hold_count;
    int steps_left; // test aid: steps still held
    bool want_capture, want_step;
    bool at_head; // the machine is the newest snapshot (no frame ran since)
    // head: the newest snapshot; cur: the one being taken; diff: their XOR
    uint8_t *head, *cur, *diff, *comp;
    size_t cap, comp_cap, head_size;
    uint64_t head_frame;
    bool have_head;
    Entry ring[MAX_ENTRIES]; // oldest at `first`
    int first, count;
    size_t stored_total, peak;
    uint32_t largest; // the largest difference kept so far
    ZSTD_CCtx *cctx;
    ZSTD_DCtx *dctx;
} rw;

void parse_holds(const char *s)
{
    while (*s && rw.hold_count < 16) {
        char *end = nullptr;
        const unsigned long long frame = strtoull(s, &end, 10);
        if (end == s || *end != ':')
            return;
        const long steps = strtol(end + 1, &end, 10);
        rw.holds[rw.hold_count++] = Hold{frame, steps > 0 ? (int)steps : 0, false};
        if (*end != ';')
            return;
        s = end + 1;
    }
}

void report(void)
{
    fprintf(stderr,
            "rewind: %d snapshots of %zu KiB (%d frames): differences %zu KiB (largest %u KiB), %.1f MiB in all, "
            "at most %.1f MiB\n",
            rw.count, rw.head_size >> 10, rw.count * REWIND_INTERVAL, rw.stored_total >> 10, rw.largest >> 10,
            rewind_bytes() / 1048576.0, rw.peak / 1048576.0);
}

bool key_held(void)
{
    return rw.steps_left > 0 || platform_rewind_held();
}

// Buffers for snapshots of up to `need` bytes; false when there is no memory
// (rewind then keeps what it has).
bool ensure_buffers(size_t need)
{
    if (need <= rw.cap)
        return true;
    // room for the sample queues to grow without another allocation
    const size_t cap = need + (need >> 2);
    uint8_t *b[3] = {};
    for (uint8_t *&p : b)
        p = (uint8_t *)calloc(cap, 1);
    const size_t comp_cap = ZSTD_compressBound(cap);
    uint8_t *comp = (uint8_t *)malloc(comp_cap);
    if (!rw.cctx)
        rw.cctx = ZSTD_createCCtx();
    if (!rw.dctx)
        rw.dctx = ZSTD_createDCtx();
    if (!b[0] || !b[1] || !b[2] || !comp || !rw.cctx || !rw.dctx) {
        for (uint8_t *p : b)
            free(p);
        free(comp);
        return false;
    }
    if (rw.have_head)
        memcpy(b[0], rw.head, rw.head_size);
    free(rw.head);
    free(rw.cur);
    free(rw.diff);
    free(rw.comp);
    rw.head = b[0];
    rw.cur = b[1];
    rw.diff = b[2];
    rw.comp = comp;
    rw.cap = cap;
    rw.comp_cap = comp_cap;
    return true;
}

void xor_into(uint8_t *dst, const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        memcpy(dst + i, &x, 8);
    }
    for (; i < n; i++)
        dst[i] = a[i] ^ b[i];
}

void drop_oldest(void)
{
    Entry &e = rw.ring[rw.first];
    rw.stored_total -= e.stored;
    free(e.data);
    e = {};
    rw.first = (rw.first + 1) % MAX_ENTRIES;
    rw.count--;
}

void forget_all(void)
{
    while (rw.count)
        drop_oldest();
    rw.have_head = false;
    rw.at_head = false;
}

void capture(void)
{
    const size_t need = snapshot_size();
    if (!ensure_buffers(need))
        return;
    const size_t n = snapshot_take(rw.cur, rw.cap);
    if (!n)
        return;
    if (rw.have_head) {
        const size_t span = n > rw.head_size ? n : rw.head_size;
        memset(rw.head + rw.head_size, 0, span - rw.head_size);
        memset(rw.cur + n, 0, span - n);
        xor_into(rw.diff, rw.head, rw.cur, span);
        const size_t stored = ZSTD_compressCCtx(rw.cctx, rw.comp, rw.comp_cap, rw.diff, span, LEVEL);
        uint8_t *data = ZSTD_isError(stored) ? nullptr : (uint8_t *)malloc(stored);
        if (!data) {
            forget_all(); // the chain back would have a gap
        } else {
            memcpy(data, rw.comp, stored);
            if (rw.count == MAX_ENTRIES)
                drop_oldest();
            rw.ring[(rw.first + rw.count) % MAX_ENTRIES] =
                Entry{data, (uint32_t)stored, (uint32_t)span, (uint32_t)rw.head_size, rw.head_frame};
            rw.count++;
            rw.stored_total += stored;
            if (stored > rw.largest)
                rw.largest = (uint32_t)stored;
        }
    }
    uint8_t *t = rw.head;
    rw.head = rw.cur;
    rw.cur = t;
    rw.head_size = n;
    rw.head_frame = gb.frame_count;
    rw.have_head = true;
    rw.at_head = true;
    while (rw.count && rewind_bytes() > REWIND_BUDGET)
        drop_oldest();
    if (rewind_bytes() > rw.peak)
        rw.peak = rewind_bytes();
}

// The newest difference undone: head becomes the snapshot before it.
bool pop_newest(void)
{
    if (!rw.count)
        return false;
    const int at = (rw.first + rw.count - 1) % MAX_ENTRIES;
    Entry e = rw.ring[at];
    const size_t got = ZSTD_decompressDCtx(rw.dctx, rw.diff, rw.cap, e.data, e.stored);
    rw.count--;
    rw.stored_total -= e.stored;
    free(e.data);
    rw.ring[at] = {};
    if (ZSTD_isError(got) || got != e.span || e.span > rw.cap) {
        forget_all();
        return false;
    }
    if (e.span > rw.head_size)
        memset(rw.head + rw.head_size, 0, e.span - rw.head_size);
    xor_into(rw.head, rw.head, rw.diff, e.span);
    rw.head_size = e.older_size;
    rw.head_frame = e.older_frame;
    return true;
}

bool apply_head(void)
{
    if (snapshot_apply(rw.head, rw.head_size) != SNAPSHOT_OK) {
        forget_all();
        return false;
    }
    rw.at_head = true;
    return true;
}

// One kept snapshot back per REWIND_INTERVAL host frames while the key is
// held; the first step goes back to the newest one when frames ran since it
// was kept.
void run(void)
{
    bool moved = false;
    while (key_held()) {
        if (rw.have_head && (!rw.at_head || pop_newest()))
            moved = apply_head() || moved;
        if (rw.steps_left > 0)
            rw.steps_left--;
        for (int i = 0; i < REWIND_INTERVAL && (i == 0 || key_held()); i++)
            platform_rewind_frame();
    }
    if (!moved)
        osd_message("NOTHING TO REWIND");
}

} // namespace

void rewind_init(void)
{
    const char *env = getenv("QD_REWIND");
    rw.on = !opt.headless;
    if (env) {
        rw.on = strcmp(env, "off") != 0 && strcmp(env, "0") != 0;
        rw.report = true;
        parse_holds(env);
        atexit(report);
    }
}

bool rewind_enabled(void)
{
    return rw.on;
}

void rewind_frame(void)
{
    if (!rw.on)
        return;
    rw.at_head = false;
    for (int i = 0; i < rw.hold_count; i++)
        if (!rw.holds[i].done && rw.holds[i].frame == gb.frame_count) {
            rw.holds[i].done = true;
            rw.steps_left = rw.holds[i].steps;
        }
    if (key_held())
        rw.want_step = true;
    else if (gb.frame_count % REWIND_INTERVAL == 0)
        rw.want_capture = true;
    else
        return;
    dispatch_request_boundary();
}

void rewind_boundary(bool state_loaded)
{
    const bool step = rw.want_step, keep = rw.want_capture && !state_loaded;
    rw.want_step = rw.want_capture = false;
    if (step)
        run();
    else if (keep)
        capture();
}

size_t rewind_bytes(void)
{
    if (!rw.cap)
        return 0;
    return rw.stored_total + 3 * rw.cap + rw.comp_cap + ZSTD_sizeof_CCtx(rw.cctx) + ZSTD_sizeof_DCtx(rw.dctx) +
           sizeof rw.ring;
}

size_t rewind_peak_bytes(void)
{
    return rw.peak;
}

int rewind_count(void)
{
    return rw.count;
}
