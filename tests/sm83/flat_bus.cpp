// A flat 64 KiB bus linked in place of the memory map, so the instruction
// vectors exercise the real interpreter with nothing else attached. The
// interpreter keeps work RAM and high RAM in gb itself (flat_read and
// flat_write know that), and a clock budget of 0 sends every tick here.
#include "flat_bus.h"

#include "gb.h"
#include "runtime/learn.h"

Gb gb;
GbClock gb_clock;
Options opt;
bool trace_enabled;
bool mods_hook_active;
bool dispatch_dirty;
FlatBus bus;

namespace {

uint8_t *gb_cell(uint16_t addr)
{
    if (addr >= 0xC000 && addr < 0xE000)
        return &gb.wram[addr - 0xC000];
    if (addr >= 0xFF80 && addr < 0xFFFF)
        return &gb.hram[addr - 0xFF80];
    return nullptr;
}

} // namespace

uint8_t flat_read(uint16_t addr)
{
    uint8_t *cell = gb_cell(addr);
    return cell ? *cell : bus.mem[addr];
}

void flat_write(uint16_t addr, uint8_t v)
{
    bus.mem[addr] = v;
    if (uint8_t *cell = gb_cell(addr))
        *cell = v;
}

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

void gb_tick_due(int n)
{
    bus.cycles += n;
    gb_clock.deferred = 0;
}

// The flat bus has no timer to schedule.
void gb_timer_request_taken(void) {}

void gb_halt(void) {}

void gb_stop(void) {}

void gb_illegal(uint16_t)
{
    bus.illegal = true;
}

void trace_insn(uint16_t) {}

void fallback_log_hit(unsigned, uint16_t) {}

LearnMap learn_map;

void learn_note_new(size_t) {}
