// The Super Game Boy's SPC700 sound CPU: registers, 64 KB of sound
// RAM, the I/O map at 0xF0-0xFF (DSP address/data, four ports, three timers)
// and spc_run, which calls the S-DSP once every 32 cycles.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    SPC_N = 0x80, SPC_V = 0x40, SPC_P = 0x20, SPC_B = 0x10,
    SPC_H = 0x08, SPC_I = 0x04, SPC_Z = 0x02, SPC_C = 0x01
};

struct SpcTimer {
    uint8_t target;  // 0 means 256
    int counter;     // internal counter
    uint8_t output;  // 4-bit output, cleared by reading 0xFD-0xFF
    bool enabled;
};

struct Spc700 {
    uint8_t a, x, y, sp;
    uint16_t pc;
    uint8_t psw;
    bool halted;       // SLEEP or STOP
    int extra_cycles;  // added by the current instruction (taken branches)
    uint8_t port_in[4];   // written by the host, read at 0xF4-0xF7
    uint8_t port_out[4];  // written at 0xF4-0xF7, read by the host
    uint8_t dsp_addr;     // register 0xF2
    SpcTimer timer[3];
    int div01, div2, div_dsp;  // cycles towards the next 128 / 16 / 32 tick
    // Test aid (not part of the machine): when set, all 64 KiB are plain RAM
    // (no I/O registers at 0xF0-0xFF, no DSP calls). Used by the instruction
    // vectors, whose cases treat 0x00F0-0x00FF as memory.
    bool flat_bus;
    uint8_t ram[65536];
};

extern Spc700 spc;

// Base cycle count of every opcode (standard SPC700 table; conditional
// branches not taken).
extern const uint8_t spc_cycle_table[256];
// Mnemonic of every opcode, for logs and tests.
extern const char *const spc_mnemonic[256];

void spc_reset(uint16_t pc);
void spc_jump(uint16_t pc);
void spc_write_port(int i, uint8_t v);
uint8_t spc_read_port(int i);
void spc_run(int cycles);
// Save states (state/snapshot.h).
size_t spc_state_save(uint8_t *out);
bool spc_state_load(const uint8_t *in, size_t n, bool apply);

// One step: an instruction (or 2 idle cycles while halted); returns its cost
// (base count plus extra cycles). No timers or DSP: spc_run adds those.
int spc_step(void);

// The processor's view of memory (I/O included), for tests and the loader.
uint8_t spc_bus_read(uint16_t addr);
void spc_bus_write(uint16_t addr, uint8_t v);
