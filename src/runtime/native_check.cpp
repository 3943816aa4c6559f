// The native code's per-instruction check, HALT and STOP, on the host: an
// instruction's TICK is carried out by whatever follows it (the next
// instruction's check, the run loop after a jump out of the function, HALT
// or STOP). Only control flow lies in between, so the machine sees the same
// events in the same order. The check adds the tick to the clock and goes
// further only when the clock's budget is reached or gb_clock.limit asks for
// a look at interrupts, EI or the bank (the host clears it to 0 on every slow
// tick, register write, IE or bank write; EI and RETI clear it in the code).
// cpu_ops.h is compiled here with the interpreter's inline memory paths
// (the interrupt entry's push lands in work or high RAM nearly always) and
// the plain gb_tick, whose cleared limit makes the handler's first check look.
#include "cpu/dispatch.h"
#include "cpu/interp_inline.h"
#undef gb_tick
#include "cpu_ops.h"
#include "runtime/native_host.h"

int native_tick;

namespace {

// Nothing needs a look: the check may pass until the next event.
bool settled(void)
{
    return !native_watch && cpu_irq_idle();
}

// The rest of the check once the limit is reached; the tick is already
// counted. The watch flag covers tracing and a change of ROM patches (made
// by the frame hook inside gb_tick): the function then returns at this
// boundary, before the interrupt check, which the next entry repeats, so no
// translation of replaced bytes runs on.
__attribute__((always_inline)) inline bool due(uint16_t at)
{
    if (settled()) {
        gb_clock.limit = gb_clock.budget;
        return false;
    }
    native_tick = 0;
    if (dispatch_dirty) {
        R.pc = at;
        return true;
    }
    return irq_check(at);
}

void tick_due(void)
{
    if (native_tick && gb_clock.deferred >= gb_clock.budget)
        gb_tick_due(native_tick);
}

} // namespace

// Code of bank 0 leaves when the controller maps another bank at 0x0000
// (the bank write cleared the limit).
__attribute__((noinline)) int native_irq_due(uint16_t at)
{
    tick_due();
    if (gb.rom_bank0) {
        R.pc = at;
        native_tick = 0;
        return true;
    }
    return due(at);
}

__attribute__((noinline)) int native_irqb_due(uint16_t at, unsigned bank)
{
    tick_due();
    if (gb.rom_bank != bank) {
        R.pc = at;
        native_tick = 0;
        return true;
    }
    return due(at);
}

int native_irq(uint16_t at)
{
    if ((gb_clock.deferred += native_tick) < gb_clock.limit)
        return 0;
    return native_irq_due(at);
}

int native_irqb(uint16_t at, unsigned bank)
{
    if ((gb_clock.deferred += native_tick) < gb_clock.limit)
        return 0;
    return native_irqb_due(at, bank);
}

int native_quiet(int n)
{
    if (gb_clock.deferred + n >= gb_clock.limit)
        return 0;
    gb_clock.deferred += n;
    return 1;
}

// The handler's first check would only find the machine settled (IME is
// now clear), so the limit is set here.
void native_irq_at_pc(void)
{
    irq_check(R.pc);
    if (settled())
        gb_clock.limit = gb_clock.budget;
}

void native_halt(void)
{
    if (native_tick)
        gb_tick(native_tick);
    native_tick = 0;
    gb_halt();
}

void native_stop(void)
{
    if (native_tick)
        gb_tick(native_tick);
    native_tick = 0;
    gb_stop();
}
