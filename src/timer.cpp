// Emulated time: every instruction ends in gb_tick, which steps the timer,
// the picture processor and the sound unit by whole instructions.
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "gb.h"
#include "ppu/ppu.h"

namespace {

// The divider bit that clocks TIMA, by TAC bits 0-1 (4096, 262144, 65536 and
// 16384 Hz); it falls every 2 << bit cycles.
const uint8_t timer_input_bit[4] = {9, 3, 5, 7};

} // namespace

void timer_tick(int n)
{
    const unsigned add = 4u * (unsigned)((n + 3) / 4);
    const unsigned old = gb.div_counter;
    gb.div_counter = (uint16_t)(old + add);
    if (!(gb.io[IO_TAC] & 0x04))
        return;
    // Falling edges of the input bit are the multiples of twice its weight
    // that the counter passes (the 16-bit wrap included): the same count a
    // step-by-4 loop finds, without the loop.
    const unsigned shift = timer_input_bit[gb.io[IO_TAC] & 3] + 1u;
    unsigned edges = ((old + add) >> shift) - (old >> shift);
    if (!edges)
        return;
    unsigned tima = gb.io[IO_TIMA];
    while (edges--) {
        if (++tima > 0xFF) {
            // reloads at once; the hardware's one-cycle delay is not modelled
            tima = gb.io[IO_TMA];
            gb.io[IO_IF] |= INT_TIMER;
        }
    }
    gb.io[IO_TIMA] = (uint8_t)tima;
}

namespace {

// Cycles until the timer's next overflow (its interrupt request), or a large
// number while it is stopped or its request is still pending: another
// overflow then changes only TIMA, which a read brings up to date, and the
// request's end (gb_timer_request_taken, or a write of IF) asks again.
int timer_cycles_to_irq(void)
{
    if (!(gb.io[IO_TAC] & 0x04) || (gb.io[IO_IF] & INT_TIMER))
        return 1 << 20;
    const unsigned shift = timer_input_bit[gb.io[IO_TAC] & 3] + 1u;
    const unsigned div = gb.div_counter;
    const unsigned first_edge = ((div >> shift) + 1) << shift;
    const unsigned overflow_edge = first_edge + ((0xFFu - gb.io[IO_TIMA]) << shift);
    return (int)(overflow_edge - div);
}

// Cycles before the next moment at which the timer or the picture processor
// does something visible without being asked (a timer overflow, a
// picture-processor transition with its interrupt requests and the host
// frame). The sound unit's events are counted apart.
int cycles_to_unit_event(void)
{
    int left = ppu_cycles_to_event();
    int timer = timer_cycles_to_irq();
    return timer < left ? timer : left;
}

// Test aid: QD_PLAIN_TICKS steps every unit at every tick, the plain form
// that the deferred ticks must reproduce exactly.
bool plain_ticks(void)
{
    static int plain = -1;
    if (plain < 0)
        plain = getenv("QD_PLAIN_TICKS") != nullptr;
    return plain;
}

// Ticks that end before the next event only add up: the units see them in
// one piece just before the tick that reaches the event, or when the game
// touches an I/O register. The sound unit goes further: it runs only when
// something asks for it (its registers, the host taking samples or setting
// the mute mask) or at its own events, its sequencer steps and the output
// samples it cannot place inside a merged piece (a heard channel changes its
// level right after them); it then takes the tick with the event on its own,
// as the plain form would, and the other units stay behind. gb_sync and
// gb_sync_read leave it behind too: its own entry points catch it up.
struct Clock {
    int unit_budget;  // like gb_clock.budget, without the sound unit's events
    int sound_budget; // the sound unit's next event, counted like deferred
    int apu_pos;      // where the sound unit is, counted like deferred (<= it)
} clk;

// d deferred cycles, taken out of gb_clock.deferred, for every unit but the
// timer, which the caller steps: the timer and the picture processor never
// look at each other, and deferred cycles never reach an event.
void flush_all_but_timer(int d)
{
    gb_clock.deferred -= d;
    gb.cycles += (uint64_t)d;
    ppu_tick(d);
    clk.apu_pos -= d;
    clk.sound_budget -= d;
}

void flush_deferred(void)
{
    const int d = gb_clock.deferred;
    if (d) {
        timer_tick(d);
        flush_all_but_timer(d);
    }
}

void set_budget(int budget)
{
    gb_clock.budget = budget;
    if (gb_clock.limit)
        gb_clock.limit = budget;
}

// The sound unit's next event counted like deferred, looked for up to the
// end of the tick that reaches `unit` (the samples in it are placed too).
int sound_event(int unit)
{
    const int at = clk.apu_pos;
    return at + apu_cycles_to_sound_event(unit + APU_TICK_MAX - at);
}

// Budgets from units that are up to date (nothing deferred). A trace shows
// gb.cycles at every instruction, so it needs every tick counted at once.
void schedule(void)
{
    if (plain_ticks() || trace_enabled) {
        clk.unit_budget = clk.sound_budget = gb_clock.budget = 0;
        return;
    }
    const int unit = cycles_to_unit_event();
    clk.unit_budget = unit;
    // the last answer holds until the sound unit changes (gb_sound_changed)
    if (clk.sound_budget <= unit + APU_TICK_MAX)
        clk.sound_budget = sound_event(unit);
    gb_clock.budget = clk.sound_budget < unit ? clk.sound_budget : unit;
}

} // namespace

GbClock gb_clock;

void clock_reset(void)
{
    gb_clock = GbClock{};
    clk = {};
}

void gb_sync(void)
{
    flush_deferred();
    clk.unit_budget = clk.sound_budget = gb_clock.budget = 0;
    gb_clock.limit = 0;
}

void gb_sync_read(void)
{
    // A read changes no unit, so the next event stays where it was.
    const int d = gb_clock.deferred;
    flush_deferred();
    if (gb_clock.budget) {
        clk.unit_budget -= d;
        set_budget(gb_clock.budget - d);
    }
}

void gb_sound_changed(void)
{
    clk.sound_budget = 0;
    set_budget(0);
}

void gb_timer_request_taken(void)
{
    // overflows in the deferred cycles came before the request is cleared
    flush_deferred();
    clk.unit_budget = 0;
    set_budget(0);
}

void gb_sync_sound(void)
{
    const int lag = gb_clock.deferred - clk.apu_pos;
    if (lag > 0) {
        clk.apu_pos = gb_clock.deferred;
        apu_catch_up(lag);
    }
}

static_assert(APU_TICK_MAX == 28, "gb_tick_mergeable's mask");

void gb_tick(int n)
{
    gb_clock.deferred += n;
    // whatever the interpreted instruction changed, native code looks again
    gb_clock.limit = 0;
    if (gb_clock.deferred < gb_clock.budget && gb_tick_mergeable(n))
        return;
    gb_tick_due(n);
}

void gb_tick_due(int n)
{
    if (gb_tick_mergeable(n) && gb_clock.deferred < clk.unit_budget) {
        // only the sound unit has an event, and it falls in this tick
        apu_catch_up(gb_clock.deferred - n - clk.apu_pos);
        apu_tick(n);
        clk.apu_pos = gb_clock.deferred;
        clk.sound_budget = sound_event(clk.unit_budget);
        set_budget(clk.sound_budget < clk.unit_budget ? clk.sound_budget : clk.unit_budget);
        return;
    }
    const bool sound_due = !gb_tick_mergeable(n) || gb_clock.deferred >= clk.sound_budget;
    // flush_deferred, with the timer stepped once for the deferred cycles and
    // this tick (both whole 4-cycle steps)
    const int all = gb_clock.deferred, d = all - n;
    if (d)
        flush_all_but_timer(d);
    gb_clock.deferred = 0;
    gb.cycles += (uint64_t)n;
    if (all > 0)
        timer_tick(all);
    // The host's frame inside finds the sound unit at the start of the tick.
    ppu_tick(n);
    if (sound_due) {
        gb_sync_sound();
        apu_tick(n);
        clk.apu_pos = 0;
        clk.sound_budget = 0; // ask again
    } else {
        clk.apu_pos -= n;
        clk.sound_budget -= n;
    }
    schedule();
    gb_clock.limit = 0;
}

void cpu_reset(void)
{
    if (opt.sgb) {
        R.a = 0x01; R.f = 0x00; R.b = 0x00; R.c = 0x14;
        R.d = 0x00; R.e = 0x00; R.h = 0xC0; R.l = 0x60;
    } else {
        R.a = 0x01; R.f = 0xB0; R.b = 0x00; R.c = 0x13;
        R.d = 0x00; R.e = 0xD8; R.h = 0x01; R.l = 0x4D;
    }
    R.sp = 0xFFFE;
    R.pc = 0x0100;
    R.ime = 0;
    R.ei_delay = 0;
}

void gb_halt(void)
{
    // With nothing enabled this never ends, as on the hardware; the host
    // still gets its frames from inside gb_tick.
    while (!(gb.ie & gb.io[IO_IF] & 0x1F)) {
        if (plain_ticks()) {
            gb_tick(4);
            continue;
        }
        // The 4-cycle steps before the one that reaches the next event change
        // nothing the wait looks at: they only add up, and the step with the
        // event goes in on its own.
        if (gb_clock.budget == 0) {
            flush_deferred();
            schedule();
        }
        const int quiet = (gb_clock.budget - gb_clock.deferred + 3) / 4 - 1;
        if (quiet > 0)
            gb_clock.deferred += 4 * quiet;
        gb_tick(4);
    }
}

void gb_stop(void)
{
    gb_sync();
    gb.div_counter = 0;
}

// The deferred cycles and the budgets travel with the units they belong to:
// a state taken between two merged ticks goes on exactly as the run would.
size_t clock_state_save(uint8_t *out)
{
    if (out) {
        memcpy(out, &gb_clock, sizeof gb_clock);
        memcpy(out + sizeof gb_clock, &clk, sizeof clk);
    }
    return sizeof gb_clock + sizeof clk;
}

bool clock_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != sizeof gb_clock + sizeof clk)
        return false;
    GbClock c;
    Clock k;
    memcpy(&c, in, sizeof c);
    memcpy(&k, in + sizeof c, sizeof k);
    if (c.deferred < 0 || k.apu_pos > c.deferred)
        return false;
    if (apply) {
        gb_clock = c;
        gb_clock.limit = 0; // native code looks before its next instruction
        clk = k;
    }
    return true;
}
