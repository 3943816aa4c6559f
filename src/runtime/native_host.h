// The host's side of the native code: memory access bound in place of
// mem_read/mem_write, and g++'s copies of the instruction helpers, which the
// compiled code calls instead of compiling its own. TinyCC's code for the
// same C runs two to three times as many instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/dispatch.h"
#include "gb.h"

uint8_t native_mem_read(uint16_t addr);
void native_mem_write(uint16_t addr, uint8_t v);

struct NativeHelper {
    const char *name; // as cpu_ops.h and native_abi.h spell it
    void *fn;
};

// In the order the prelude binds them.
const NativeHelper *native_helpers(size_t *count);

// C names from here on: the optimising tier's shared object reaches these
// by name (optimise.dynlist).
extern "C" {

// native_tick (native_check.cpp) holds the cycles of the instruction just
// run, not yet counted.
extern int native_tick;

// The rest of native_irq and native_irqb once the clock reaches the limit
// (the tick is counted): nonzero when the function must return.
int native_irq_due(uint16_t at);
int native_irqb_due(uint16_t at, unsigned bank);

#include "runtime/native_abi.h"
}

// Takes the interrupt requested at R.pc (native_check.cpp).
void native_irq_at_pc(void);

// Counts native_tick: whoever calls a native function does so when it
// returns (it left through EXIT after an instruction, or at a check with
// nothing pending). An interrupt that the next instruction's check would
// take at once is taken here too, in the same order: entering the function
// at R.pc would only leave it again (an interrupt handler's RETI with
// another request waiting, a call made while one was requested).
inline void native_exit(void)
{
    if (native_tick) {
        if ((gb_clock.deferred += native_tick) >= gb_clock.budget)
            gb_tick_due(native_tick);
        native_tick = 0;
    }
    if (!R.ei_delay && !cpu_irq_idle() && !native_watch)
        native_irq_at_pc();
}
