// The interpreter, generated at build time from the opcode tables.
#pragma once

#include <cstdint>

#include "gb.h"

// Calls of interp_step(), interrupt-only calls included.
extern uint64_t interp_count;

// Interpreter steps until the run loop has something to do: native code
// registered in table for R.pc, or a rebuild asked for. Without a table
// (nothing compiled, or --interp) it never returns.
void interp_run(GenFn const *table);
