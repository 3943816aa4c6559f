// The run loop: native code where a function is registered for the current
// address, one interpreter step everywhere else.
#include "cpu/dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "cheats/cheats.h"
#include "gb.h"
#include "platform/platform.h"

bool dispatch_dirty;

namespace {

struct Dispatch {
    const GenEntry *entries;
    size_t count;
    GenFn *table; // one slot per ROM byte
    size_t table_slots;
    uint8_t *fallback_map;
} d;

size_t rom_offset(unsigned bank, uint16_t addr)
{
    return addr < 0x4000 ? addr : (size_t)bank * 0x4000 + (addr - 0x4000);
}

// Drops every native function that covers a patched byte, so code translated
// from the unpatched bytes never runs for it.
size_t drop_patched(void)
{
    const uint8_t *banks = nullptr;
    const uint16_t *addrs = nullptr;
    size_t n = cheat_patched_addresses(&banks, &addrs);
    size_t dropped = 0;
    for (size_t i = 0; i < n; i++) {
        uint16_t a = addrs[i];
        size_t lo = a < 0x4000 ? 0 : (size_t)banks[i] * 0x4000;
        if (a >= 0x4000 && banks[i] >= gb.rom_banks)
            continue;
        uint16_t window_start = a < 0x4000 ? 0 : 0x4000;
        for (int j = 0; j <= 2 && a - j >= window_start; j++) {
            GenFn f = d.table[rom_offset(banks[i], (uint16_t)(a - j))];
            if (!f)
                continue;
            for (size_t s = lo; s < lo + 0x4000; s++)
                if (d.table[s] == f)
                    d.table[s] = nullptr;
            dropped++;
        }
    }
    return dropped;
}

} // namespace

void dispatch_set_code(const GenEntry *entries, size_t count)
{
    d.entries = entries;
    d.count = count;
}

void dispatch_rebuild(void)
{
    size_t slots = (size_t)gb.rom_banks * 0x4000;
    if (!d.table || d.table_slots < slots) {
        // allocated once per run; a larger image (tests load several) grows it
        free(d.table);
        d.table = (GenFn *)calloc(slots ? slots : 1, sizeof(GenFn));
        if (!d.table) {
            fprintf(stderr, "out of memory\n");
            exit(1);
        }
        d.table_slots = slots;
    }
    for (size_t s = 0; s < slots; s++)
        d.table[s] = nullptr;
    for (size_t i = 0; i < d.count; i++) {
        const GenEntry &e = d.entries[i];
        if (e.bank >= gb.rom_banks)
            continue;
        size_t s = rom_offset(e.bank, e.addr);
        if (s < slots && !d.table[s])
            d.table[s] = e.fn; // the first registration of an address wins
    }
    size_t dropped = drop_patched();
    if (dropped)
        fprintf(stderr, "cheats: %zu recompiled functions run on the interpreter\n", dropped);
    dispatch_dirty = false;
}

GenFn dispatch_lookup(unsigned bank, uint16_t addr)
{
    if (!d.table || addr >= 0x8000 || (addr >= 0x4000 && bank == 0))
        return nullptr;
    return d.table[rom_offset(addr < 0x4000 ? 0 : bank, addr)];
}

void run_forever(void)
{
    if (!opt.interp_only && d.count > 0)
        dispatch_rebuild();
    GenFn *const table = d.table; // the image does not change while the game runs
    for (;;) {
        if (dispatch_dirty && table)
            dispatch_rebuild();
        for (;;) {
            uint16_t pc = R.pc;
            // bank 0 mapped at 0x4000 (bank number a multiple of the bank
            // count) has no native code of its own there
            if (pc >= 0x8000 || !table || (pc >= 0x4000 && gb.rom_bank == 0))
                break;
            GenFn f = table[rom_offset(gb.rom_bank, pc)];
            if (!f)
                break;
            f();
            if (dispatch_dirty)
                dispatch_rebuild();
        }
        interp_step();
    }
}

void gb_illegal(uint16_t pc)
{
    unsigned bank = (pc >= 0x4000 && pc < 0x8000) ? gb.rom_bank : 0;
    fprintf(stderr, "illegal opcode %02X at %02X:%04X - CPU locked up\n", mem_read(pc), bank, pc);
    platform_shutdown();
    exit(1);
}

void fallback_log_hit(unsigned bank, uint16_t addr)
{
    if (!d.fallback_map) {
        d.fallback_map = (uint8_t *)calloc((size_t)gb.rom_banks * 0x4000 + 1, 1);
        if (!d.fallback_map)
            return;
    }
    size_t off = rom_offset(bank, addr);
    if (off < (size_t)gb.rom_banks * 0x4000)
        d.fallback_map[off] = 1;
}

// Written whenever asked, empty after an all-native run, so that a stale log
// from an earlier run is never taken for this one's.
void fallback_log_write(void)
{
    if (!opt.fallback_log)
        return;
    FILE *f = fopen(opt.fallback_log, "w");
    if (!f)
        return;
    size_t lines = 0;
    size_t total = d.fallback_map ? (size_t)gb.rom_banks * 0x4000 : 0;
    for (size_t i = 0; i < total; i++) {
        if (!d.fallback_map[i])
            continue;
        unsigned addr = i < 0x4000 ? (unsigned)i : (unsigned)((i & 0x3FFF) + 0x4000);
        fprintf(f, "%02X:%04X\n", (unsigned)(i >> 14), addr);
        lines++;
    }
    fclose(f);
    fprintf(stderr, "fallback log: %zu interpreted ROM addresses -> %s\n", lines, opt.fallback_log);
}
