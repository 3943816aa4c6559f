// A flat 64 KiB bus linked in place of the memory map, so the instruction
// vectors exercise the real interpreter with nothing else attached.
#include "flat_bus.h"

#include "gb.h"

Gb gb;
Options opt;
bool trace_enabled;
FlatBus bus;

uint8_t mem_read(uint16_t addr)
{
    return bus.mem[addr];
}

void mem_write(uint16_t addr, uint8_t v)
{
    bus.mem[addr] = v;
}

void gb_tick(int n)
{
    bus.cycles += n;
}

void gb_halt(void) {}

void gb_stop(void) {}

void gb_illegal(uint16_t)
{
    bus.illegal = true;
}

void trace_insn(uint16_t) {}

void fallback_log_hit(unsigned, uint16_t) {}
