// The interpreter, generated at build time from the opcode tables.
#pragma once

#include <cstdint>

// Calls of interp_step(), interrupt-only calls included.
extern uint64_t interp_count;
