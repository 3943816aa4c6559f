// The run loop's dispatch table, the fallback log and the diagnostics hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gb.h"

// Set when the run loop has work at the next instruction boundary: the set
// of patched ROM bytes changed (it rebuilds the table), or a machine state
// is to be taken or applied.
extern bool dispatch_dirty;

// True while native code must stop at every instruction boundary to look:
// tracing is on, or the patches changed under a running function (which then
// returns at the next boundary, so no stale translation runs on).
extern bool native_watch;

// Sets dispatch_dirty (and native_watch).
void dispatch_request_rebuild(void);
// The same for state_boundary alone: native code leaves at the next
// boundary, as for a rebuild, and the table stays.
void dispatch_request_boundary(void);
// Trace switch changed: native_watch follows it.
void dispatch_watch_update(void);

// Marks one ROM address as run by the interpreter (for --log-fallback), with
// the bank mapped in the address's window.
void fallback_log_hit(unsigned bank, uint16_t addr);
// False, with the file and the reason printed, when the log was not written.
bool fallback_log_write(void);
// Instructions the interpreter ran from ROM while the log was kept.
uint64_t fallback_log_hits(void);

// Per-frame trace switch and memory pokes (QD_TRACE, QD_TRACE_FROM, QD_POKE).
void trace_frame(void);

// Bytes sent over the link port, for the QD_SERIAL test aid.
void trace_serial(uint8_t v);

// dispatch_set_code with the instruction lengths taken from the image the
// code was translated from (gb.rom may have been patched since).
void dispatch_set_code_from(const struct GenEntry *entries, size_t count, const uint8_t *image, size_t image_size);

// The function registered for (bank, addr), or null; for tests and tools.
void (*dispatch_lookup(unsigned bank, uint16_t addr))(void);
void dispatch_rebuild(void);

// The native function registered for pc with `bank` mapped at 0x4000, or
// null. Code is translated for bank 0 at 0x0000 and the other banks at
// 0x4000 only: bank 0 mapped at 0x4000 (MBC5's bank 0, or an MBC1 bank
// number that is a multiple of the bank count) and another bank at 0x0000
// (MBC1's mode 1 on large images) run on the interpreter.
static inline GenFn dispatch_native_in(GenFn const *table, unsigned bank, uint16_t pc)
{
    if (pc >= 0x8000)
        return nullptr;
    if (pc < 0x4000)
        return gb.rom_bank0 ? nullptr : table[pc];
    return bank ? table[(size_t)bank * 0x4000 + (pc - 0x4000)] : nullptr;
}

// The same in the current bank.
static inline GenFn dispatch_native(GenFn const *table, uint16_t pc)
{
    return dispatch_native_in(table, gb.rom_bank, pc);
}
