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
        if ((addr & 0xE000) == 0xC000)
            return gb.wram[addr - 0xC000];
        if (addr >= 0xFF80 && addr != 0xFFFF)
            return gb.hram[addr - 0xFF80];
    }
    return mem_read(addr);
}

// The same two regions for writes; the mods layer's request hook on work RAM
// stays with mem_write.
static inline void interp_write(uint16_t addr, uint8_t v)
{
    if (!trace_enabled) {
        if ((addr & 0xE000) == 0xC000 && !mods_hook_active) {
            gb.wram[addr - 0xC000] = v;
            return;
        }
        if (addr >= 0xFF80 && addr != 0xFFFF) {
            gb.hram[addr - 0xFF80] = v;
            return;
        }
    }
    mem_write(addr, v);
}

// gb_tick's common case, the one the native code carries out inline too: the
// cycles wait in gb_clock.deferred until the budget is reached, and
// gb_tick_due does the rest. Every tick here is a whole number of 4-cycle
// steps, which gb_tick also asks for before it defers.
static inline void interp_tick(int n)
{
    gb_clock.deferred += n;
    // whatever the interpreted instruction changed, native code looks again
    gb_clock.limit = 0;
    if (gb_clock.deferred < gb_clock.budget && (n & 3) == 0)
        return;
    gb_tick_due(n);
}

#define mem_read interp_read
#define mem_write interp_write
#define gb_tick interp_tick
