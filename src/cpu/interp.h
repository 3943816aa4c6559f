// The interpreter, generated at build time from the opcode tables.
#pragma once

#include <cstdint>

#include "gb.h"

// Calls of interp_step(), interrupt-only calls included.
extern uint64_t interp_count;
// With the fallback log: instructions run from RAM (those from ROM are the
// fallback log's hits).
extern uint64_t interp_ram_count;

// Interpreter steps, at least one, until the run loop has something to do:
// native code registered in table (which may be null) for R.pc, or a rebuild
// asked for.
void interp_run(GenFn const *table);
