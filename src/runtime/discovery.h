// Code discovery: finds the ROM's reachable SM83 code without running it and
// groups it into functions for the C generator. Everything here lives only
// while recomp_generate runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/rom_profile.h"

struct InsnRecord {
    uint16_t addr;
    uint16_t op; // opcode byte, or 256 + second byte after 0xCB
    uint8_t imm8;
    uint8_t opcode;
    uint8_t length;
    uint16_t imm16;
};

struct WorkItem {
    uint16_t bank;
    uint16_t addr;
    int16_t a;    // known value of register A, -1 unknown
    int16_t hint; // bank believed mapped at 0x4000-0x7FFF, -1 unknown
};

// One formed function: its start and its instruction addresses, ascending.
// The label array is reused by the next call of discovery_next_function.
struct DiscFunction {
    uint16_t bank;
    uint16_t addr;
    const uint16_t *labels;
    uint32_t label_count;
};

// Allocates the per-ROM arrays; false (nothing kept) for an image that is not
// a whole number of 16 KiB banks of at least 32 KiB, or when memory runs out.
bool discovery_begin(const uint8_t *rom, size_t rom_size, const RomProfile *profile);
// Fixed roots, far pointer tables, the walk and the known entries.
void discovery_run(void);
// More known entries after the profile's, taken the same way: a location that
// some walk already decoded is skipped.
void discovery_add_known(const RomLocation *list, size_t count);
// Every location starts a function of its own, decoded before or not.
void discovery_force_roots(const RomLocation *list, size_t count);
// Forms the next function in ROM order; false when there are no more.
bool discovery_next_function(DiscFunction *out);
void discovery_end(void);

size_t discovery_insn_count(void);
// The decoded instruction at a location, or null when it was not decoded.
const InsnRecord *discovery_insn(uint16_t bank, uint16_t addr);
bool discovery_is_root(uint16_t bank, uint16_t addr);

void recomp_add_root(uint16_t bank, uint16_t addr);
void recomp_add_root_state(uint16_t bank, uint16_t addr, int16_t a, int16_t hint);
void recomp_walk(uint16_t bank, uint16_t addr, int16_t a, int16_t hint);
void recomp_scan_table(uint16_t bank, uint16_t start, int cur_bank);
// The constant last loaded into reg (0-5 B..L, 6 (hl), 7 A, 8-11 BC DE HL
// SP) before entry n - 1 of the history, or -1.
int recomp_reg_value(const InsnRecord *history, int n, int reg);
