// The run loop's dispatch table, the fallback log and the diagnostics hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gb.h"

// Set when the set of patched ROM bytes changed; the run loop rebuilds the
// table at its next turn.
extern bool dispatch_dirty;

// True while native code must stop at every instruction boundary to look:
// tracing is on, or the patches changed under a running function (which then
// returns at the next boundary, so no stale translation runs on).
extern bool native_watch;

// Sets dispatch_dirty (and native_watch).
void dispatch_request_rebuild(void);
// Trace switch changed: native_watch follows it.
void dispatch_watch_update(void);

// Marks one ROM address as run by the interpreter (for --log-fallback).
void fallback_log_hit(unsigned bank, uint16_t addr);
// False, with the file and the reason printed, when the log was not written.
bool fallback_log_write(void);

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
// null. Bank 0 mapped there (a bank number that is a multiple of the bank
// count) has no native code of its own there.
static inline GenFn dispatch_native_in(GenFn const *table, unsigned bank, uint16_t pc)
{
    if (pc >= 0x8000)
        return nullptr;
    if (pc < 0x4000)
        return table[pc];
    return bank ? table[(size_t)bank * 0x4000 + (pc - 0x4000)] : nullptr;
}

// The same in the current bank.
static inline GenFn dispatch_native(GenFn const *table, uint16_t pc)
{
    return dispatch_native_in(table, gb.rom_bank, pc);
}
