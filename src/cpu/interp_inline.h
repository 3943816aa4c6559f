// The interpreter's inline forms of the memory map's and the clock's common
// cases. The generated interpreter includes this before cpu_ops.h, so the
// templates' RD, WR and TICK and the shared helpers (push16, pop16,
// irq_check) expand to these; everything else still goes to mem_read,
// mem_write and gb_tick_due, in the same order.
#pragma once

#include "gb.h"
#include "mods/audio_hook.h"

// Work RAM and high RAM as mem_read reads them while no trace watches; ROM is
// never traced. I/O and the rest take the call.
static inline uint8_t interp_read(uint16_t addr)
{
    if (addr < 0x8000)
        return mem_read_rom(addr);
    if (!trace_enabled) {
        if (MEM_IN_WRAM(addr))
            return gb.wram[addr - 0xC000];
        if (MEM_IN_HRAM(addr))
            return gb.hram[addr - 0xFF80];
    }
    return mem_read(addr);
}

// The same two regions for writes; the mods layer's request hook on work RAM
// stays with mem_write.
static inline void interp_write(uint16_t addr, uint8_t v)
{
    if (!trace_enabled) {
        if (MEM_IN_WRAM(addr) && !mods_hook_active) {
            gb.wram[addr - 0xC000] = v;
            return;
        }
        if (MEM_IN_HRAM(addr)) {
            gb.hram[addr - 0xFF80] = v;
            return;
        }
    }
    mem_write(addr, v);
}

// The two bytes at addr and addr + 1 (a push or a pop) where interp_read and
// interp_write would each reach them directly: both in work RAM (with no
// mods hook on writes there) or both in high RAM, and no trace. Null
// elsewhere, and the two accesses then go their own ways.
static inline uint8_t *interp_ram_pair(uint16_t addr, bool write)
{
    if (trace_enabled)
        return nullptr;
    if (addr >= 0xC000 && addr < 0xDFFF)
        return write && mods_hook_active ? nullptr : gb.wram + (addr - 0xC000);
    if (addr >= 0xFF80 && addr < 0xFFFE)
        return gb.hram + (addr - 0xFF80);
    return nullptr;
}

// Where the instruction at pc can be read straight from memory: all three of
// its possible bytes lie in one mapped ROM bank or in work RAM,
// and no trace watches work-RAM reads. Null elsewhere, and the fetches then
// go through interp_read byte by byte.
static inline const uint8_t *interp_code(uint16_t pc)
{
    if (pc < 0x4000 - 2)
        return gb.rom_low + pc;
    if (pc >= 0x4000 && pc < 0x8000 - 2)
        return gb.rom + (size_t)gb.rom_bank * 0x4000 + (pc - 0x4000);
    if (pc >= 0xC000 && pc < 0xE000 - 2 && !trace_enabled)
        return gb.wram + (pc - 0xC000);
    return nullptr;
}

// gb_tick's common case, the one the native code carries out inline too: the
// cycles wait in gb_clock.deferred until the budget is reached, and
// gb_tick_due does the rest. Every tick here is a whole number of 4-cycle
// steps, which gb_tick also asks for before it defers. gb_tick also clears
// gb_clock.limit, so that native code looks again at whatever an interpreted
// instruction changed; the interpreter clears it once on entry instead, as
// only native code ever sets it again.
static inline void interp_tick(int n)
{
    gb_clock.deferred += n;
    if (gb_clock.deferred < gb_clock.budget && gb_tick_mergeable(n))
        return;
    gb_tick_due(n);
}

#define RAM_PAIR interp_ram_pair
#define mem_read interp_read
#define mem_write interp_write
#define gb_tick interp_tick
