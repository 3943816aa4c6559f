// SPC700: reset, I/O map, timers and the run loop. The opcodes are
// in spc700_ops.cpp.
#include "sgb/spc700.h"

#include <cstring>

#include "sgb/dsp.h"
#include "state/snapshot.h"

// Holds the one sound CPU and links its memory bus, I/O registers and clocked parts. Bus accesses
// at 0x00F0-0x00FF go on to the I/O handlers, which exchange port bytes with the host, pass
// register accesses to the DSP and control the timers. spc_run steps instructions and feeds each
// one's cost to the dividers that clock the timers and DSP. The host uses the port functions
// between runs, and the state functions copy the whole record.
Spc700 spc;

// Clears only 0x0001-0x00EF, so a driver already loaded higher up survives. Timer targets,
// dividers and the DSP address also keep their values.
void spc_reset(uint16_t pc) {
    spc.a = spc.x = spc.y = 0;
    spc.sp = 0xEF;
    spc.psw = 0x02;
    spc.pc = pc;
    spc.halted = false;
    spc.extra_cycles = 0;
    std::memset(spc.ram + 0x0001, 0, 0x00EF);
    std::memset(spc.port_in, 0, sizeof spc.port_in);
    std::memset(spc.port_out, 0, sizeof spc.port_out);
    for (SpcTimer &t : spc.timer) {
        t.enabled = false;
        t.counter = 0;
        t.output = 0;
    }
}

// Wakes a halted processor but keeps registers and RAM, so code uploaded just before can start.
void spc_jump(uint16_t pc) {
    spc.halted = false;
    spc.pc = pc;
}

void spc_write_port(int i, uint8_t v) { spc.port_in[i & 3] = v; }

uint8_t spc_read_port(int i) { return spc.port_out[i & 3]; }

// Reads and writes of 0x00F0-0x00FF (the caller has checked the range).
uint8_t spc_io_read(uint16_t addr) {
    if (spc.flat_bus) return spc.ram[addr];
    switch (addr) {
    case 0xF0: case 0xF1: case 0xFA: case 0xFB: case 0xFC:
        return 0;
    case 0xF2:
        return spc.dsp_addr;
    case 0xF3:
        return dsp_read(spc.dsp_addr & 0x7F);
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
        return spc.port_in[addr - 0xF4];
    case 0xFD: case 0xFE: case 0xFF: {
        SpcTimer &t = spc.timer[addr - 0xFD];
        uint8_t v = t.output;
        // Reading consumes the count, so a second read gives 0 until the timer next reaches its
        // target.
        t.output = 0;
        return v;
    }
    default:  // 0xF8, 0xF9
        return spc.ram[addr];
    }
}

void spc_io_write(uint16_t addr, uint8_t v) {
    if (spc.flat_bus) return;
    switch (addr) {
    case 0xF1:
        for (int n = 0; n < 3; n++) {
            bool on = (v >> n) & 1;
            SpcTimer &t = spc.timer[n];
            // Only an off-to-on change restarts a timer; writing 1 to a running one leaves its
            // count alone.
            if (on && !t.enabled) {
                t.counter = 0;
                t.output = 0;
            }
            t.enabled = on;
        }
        if (v & 0x10) spc.port_in[0] = spc.port_in[1] = 0;
        if (v & 0x20) spc.port_in[2] = spc.port_in[3] = 0;
        break;
    case 0xF2:
        spc.dsp_addr = v;
        break;
    case 0xF3:
        // With bit 7 of the address set, writes are dropped, whereas reads mask that bit off.
        if (!(spc.dsp_addr & 0x80)) dsp_write(spc.dsp_addr, v);
        break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
        spc.port_out[addr - 0xF4] = v;
        break;
    case 0xFA: case 0xFB: case 0xFC:
        spc.timer[addr - 0xFA].target = v;
        break;
    default:
        break;
    }
}

uint8_t spc_bus_read(uint16_t addr) {
    if ((addr & 0xFFF0) == 0x00F0) return spc_io_read(addr);
    return spc.ram[addr];
}

void spc_bus_write(uint16_t addr, uint8_t v) {
    // RAM is written even under the I/O registers; reads of 0xF8 and 0xF9, and flat-bus reads,
    // depend on it.
    spc.ram[addr] = v;
    if ((addr & 0xFFF0) == 0x00F0) spc_io_write(addr, v);
}

static inline void timer_ticks(SpcTimer &t, int ticks) {
    if (!t.enabled) return;
    int target = t.target ? t.target : 256;
    for (int i = 0; i < ticks; i++) {
        // The internal counter is 8 bits wide: one left above a lowered
        // target runs on to 255 and wraps before it can match again.
        if (++t.counter == target) {
            t.counter = 0;
            t.output = (t.output + 1) & 0x0F;
        } else if (t.counter >= 256) {
            t.counter = 0;
        }
    }
}

void spc_run(int cycles) {
    while (cycles > 0) {
        int cost = spc_step();
        spc.div01 += cost;
        // The remainder carries over: 126 plus a cost of 5 gives 131, so one tick and 3 left.
        if (spc.div01 >= 128) {
            int ticks = spc.div01 >> 7;
            spc.div01 &= 127;
            timer_ticks(spc.timer[0], ticks);
            timer_ticks(spc.timer[1], ticks);
        }
        spc.div2 += cost;
        if (spc.div2 >= 16) {
            int ticks = spc.div2 >> 4;
            spc.div2 &= 15;
            timer_ticks(spc.timer[2], ticks);
        }
        spc.div_dsp += cost;
        while (spc.div_dsp >= 32) {
            spc.div_dsp -= 32;
            dsp_sample();
        }
        // Instructions run whole, so the last one may go past the budget.
        cycles -= cost;
    }
}

// The processor, its ports, timers and sound RAM; the flat bus of the tests
// stays as the running program has it.
size_t spc_state_save(uint8_t *out) {
    if (out) memcpy(out, &spc, sizeof spc);
    return sizeof spc;
}

bool spc_state_load(const uint8_t *in, size_t n, bool apply) {
    if (n != sizeof spc) return false;
    const size_t timers = offsetof(Spc700, timer), each = sizeof(SpcTimer), on = offsetof(SpcTimer, enabled);
    // Flags are checked before any copying, so a refused state leaves spc unchanged.
    if (!state_bools_ok(in, {offsetof(Spc700, halted), timers + on, timers + each + on, timers + 2 * each + on}))
        return false;
    if (apply) {
        const bool flat = spc.flat_bus;
        memcpy(&spc, in, sizeof spc);
        spc.flat_bus = flat;
    }
    return true;
}
