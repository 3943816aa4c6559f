// The run loop: native code where a function is registered for the current
// address, one interpreter step everywhere else.
#include "cpu/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cheats/cheats.h"
#include "cpu/interp.h"
#include "cpu/opcodes.h"
#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"
#include "platform/platform.h"
#include "rom_offset.h"
#include "runtime/learn.h"
#include "runtime/native.h"
#include "runtime/native_host.h"
#include "state/state.h"

bool dispatch_dirty;
bool native_watch;

namespace {

struct Dispatch {
    const GenEntry *entries;
    size_t count;
    uint8_t *lengths; // per entry: the length of the instruction at its label
    GenFn *table;     // one slot per ROM byte
    size_t table_slots;
    size_t *filled; // the slots the last rebuild set, so that the next one
    size_t filled_count, filled_cap; // clears only those (a 2 MiB image has 16 MiB of slots)
    uint8_t *patched;   // per ROM byte, set only during a rebuild
    uintptr_t *dropped; // functions that contain a patched byte, sorted
    size_t dropped_count;
    uint8_t *fallback_map;
    bool stale; // the patches changed since the table was built
    uint64_t fallback_hits;
} d;

// The run loop has nothing to fall back on without its tables.
template <typename T> T *must(T *p)
{
    if (!p) {
        fprintf(stderr, "out of memory\n");
        native_shutdown();
        exit(1);
    }
    return p;
}

uintptr_t fn_key(GenFn f)
{
    return reinterpret_cast<uintptr_t>(f);
}

// The instruction lengths come from the image as it is when the code is
// registered, which is the image the code was translated from: a patch may
// change an opcode, but the native function still holds the old instruction.
void record_lengths(const uint8_t *image, size_t image_size)
{
    free(d.lengths);
    d.lengths = d.count ? must(static_cast<uint8_t *>(malloc(d.count))) : nullptr;
    for (size_t i = 0; i < d.count; i++) {
        size_t off = rom_offset(d.entries[i].bank, d.entries[i].addr);
        uint8_t op = off < image_size ? image[off] : 0;
        d.lengths[i] = op == 0xCB ? 2 : op_table[op].length;
    }
}

bool covers_patch(size_t i, size_t slots)
{
    const GenEntry &e = d.entries[i];
    size_t off = rom_offset(e.bank, e.addr);
    size_t window_end = e.addr < 0x4000 ? 0x4000 : rom_offset(e.bank, 0x4000) + 0x4000;
    for (size_t k = 0; k < d.lengths[i] && off + k < window_end && off + k < slots; k++)
        if (d.patched[off + k])
            return true;
    return false;
}

// Finds every registered function that contains a patched byte. The same
// instruction is translated into every function that reaches it (shared
// tails), so the functions are found from their labels, not from the table's
// slots, which only name the first of them.
void find_patched_functions(size_t slots)
{
    d.dropped_count = 0;
    const uint16_t *banks = nullptr;
    const uint16_t *addrs = nullptr;
    size_t n = cheat_patched_addresses(&banks, &addrs);
    if (!n || !d.count)
        return;
    if (!d.patched) {
        d.patched = must(static_cast<uint8_t *>(calloc(d.table_slots, 1)));
        d.dropped = must(static_cast<uintptr_t *>(malloc(d.count * sizeof(uintptr_t))));
    }
    for (size_t i = 0; i < n; i++) {
        size_t off = rom_offset(banks[i], addrs[i]);
        if (off < slots)
            d.patched[off] = 1;
    }
    for (size_t i = 0; i < d.count; i++)
        if (d.entries[i].bank < gb.rom_banks && covers_patch(i, slots))
            d.dropped[d.dropped_count++] = fn_key(d.entries[i].fn);
    for (size_t i = 0; i < n; i++) {
        size_t off = rom_offset(banks[i], addrs[i]);
        if (off < slots)
            d.patched[off] = 0;
    }
    std::sort(d.dropped, d.dropped + d.dropped_count);
    d.dropped_count = (size_t)(std::unique(d.dropped, d.dropped + d.dropped_count) - d.dropped);
}

bool is_dropped(GenFn f)
{
    return d.dropped_count && std::binary_search(d.dropped, d.dropped + d.dropped_count, fn_key(f));
}

} // namespace

void dispatch_request_rebuild(void)
{
    d.stale = true;
    dispatch_request_boundary();
}

void dispatch_request_boundary(void)
{
    dispatch_dirty = true;
    native_watch = true;
    ATTENTION();
}

void dispatch_watch_update(void)
{
    native_watch = trace_enabled || dispatch_dirty;
    ATTENTION();
}

void dispatch_set_code(const GenEntry *entries, size_t count)
{
    dispatch_set_code_from(entries, count, gb.rom, gb.rom_size);
}

void dispatch_set_code_from(const GenEntry *entries, size_t count, const uint8_t *image, size_t image_size)
{
    d.entries = entries;
    d.count = entries ? count : 0;
    free(d.dropped);
    d.dropped = nullptr;
    d.dropped_count = 0;
    free(d.patched);
    d.patched = nullptr;
    record_lengths(image, image_size);
}

void dispatch_rebuild(void)
{
    size_t slots = (size_t)gb.rom_banks * 0x4000;
    if (!d.table || d.table_slots < slots) {
        // allocated once per run; a larger image (tests load several) grows it
        free(d.table);
        free(d.patched);
        d.patched = nullptr;
        d.table = must(static_cast<GenFn *>(calloc(slots ? slots : 1, sizeof(GenFn))));
        d.table_slots = slots;
        d.filled_count = 0;
    }
    for (size_t i = 0; i < d.filled_count; i++)
        d.table[d.filled[i]] = nullptr;
    d.filled_count = 0;
    if (d.count > d.filled_cap) {
        free(d.filled);
        d.filled = must(static_cast<size_t *>(malloc(d.count * sizeof(size_t))));
        d.filled_cap = d.count;
    }
    find_patched_functions(slots);
    for (size_t i = 0; i < d.count; i++) {
        const GenEntry &e = d.entries[i];
        if (e.bank >= gb.rom_banks || is_dropped(e.fn))
            continue;
        size_t s = rom_offset(e.bank, e.addr);
        if (s < slots && !d.table[s]) {
            d.table[s] = e.fn; // the first registration of an address wins
            d.filled[d.filled_count++] = s;
        }
    }
    if (d.dropped_count)
        fprintf(stderr, "cheats: %zu recompiled functions run on the interpreter\n", d.dropped_count);
    d.stale = false;
    dispatch_dirty = false;
    dispatch_watch_update();
}

namespace {

// The run loop's turn at a boundary it was asked for: the table first, then
// the machine states waiting there.
void boundary_work(bool rebuild)
{
    if (rebuild) {
        dispatch_rebuild();
    } else {
        dispatch_dirty = false;
        dispatch_watch_update();
    }
    state_boundary();
}

} // namespace

GenFn dispatch_lookup(unsigned bank, uint16_t addr)
{
    return d.table ? dispatch_native_in(d.table, bank, addr) : nullptr;
}

void run_forever(void)
{
    if (!opt.interp_only && d.count > 0)
        dispatch_rebuild();
    // Without a table (no code, --interp, or the code still compiling beside
    // the game) every instruction is interpreted; code that arrives comes
    // with a rebuild request. A request with no code to build from (a cheat
    // toggled meanwhile) is moot: the code's own request covers the patches
    // of its time.
    GenFn *table = d.table;
    while (!table) {
        interp_run(nullptr);
        boundary_work(d.count && !opt.interp_only);
        table = d.table;
    }
    for (;;) {
        if (dispatch_dirty)
            boundary_work(d.stale);
        while (GenFn f = dispatch_native(table, R.pc)) {
            f();
            native_exit();
            if (dispatch_dirty)
                boundary_work(d.stale);
        }
        learn_note(gb.rom_bank, R.pc);
        interp_run(table);
    }
}

void gb_illegal(uint16_t pc)
{
    unsigned bank = pc < 0x4000 ? gb.rom_bank0 : pc < 0x8000 ? gb.rom_bank : 0;
    fprintf(stderr, "illegal opcode %02X at %02X:%04X - CPU locked up\n", mem_read(pc), bank, pc);
    platform_shutdown();
    exit(1);
}

// Per ROM byte: the windows it ran from. Bank 0 runs from 0x4000 and another
// bank from 0x0000 only where the controller maps them there (MBC5's bank 0,
// a bank number that wraps to 0, MBC1's mode 1 on large images).
enum : uint8_t { RAN_LOW = 1, RAN_HIGH = 2 };

void fallback_log_hit(unsigned bank, uint16_t addr)
{
    d.fallback_hits++;
    if (!d.fallback_map) {
        d.fallback_map = (uint8_t *)calloc((size_t)gb.rom_banks * 0x4000 + 1, 1);
        if (!d.fallback_map)
            return;
    }
    size_t off = rom_offset_in_window(bank, addr);
    if (off < (size_t)gb.rom_banks * 0x4000)
        d.fallback_map[off] |= addr < 0x4000 ? RAN_LOW : RAN_HIGH;
}

uint64_t fallback_log_hits(void)
{
    return d.fallback_hits;
}

// Written whenever asked, empty after an all-native run, so that a stale log
// from an earlier run is never taken for this one's.
bool fallback_log_write(void)
{
    if (!opt.fallback_log)
        return true;
    FILE *f = os_fopen(opt.fallback_log, "wb");
    bool ok = f != nullptr;
    size_t lines = 0;
    size_t total = d.fallback_map ? (size_t)gb.rom_banks * 0x4000 : 0;
    for (size_t i = 0; ok && i < total; i++) {
        const unsigned bank = (unsigned)(i >> 14), low = (unsigned)(i & 0x3FFF);
        if (d.fallback_map[i] & RAN_LOW) {
            ok = fprintf(f, "%02X:%04X\n", bank, low) >= 0;
            lines++;
        }
        if (ok && (d.fallback_map[i] & RAN_HIGH)) {
            ok = fprintf(f, "%02X:%04X\n", bank, low + 0x4000) >= 0;
            lines++;
        }
    }
    if (!f || !file_close(f, ok)) {
        fprintf(stderr, "cannot write %s: %s\n", opt.fallback_log, strerror(errno));
        return false;
    }
    fprintf(stderr, "fallback log: %zu interpreted ROM addresses -> %s\n", lines, opt.fallback_log);
    return true;
}
