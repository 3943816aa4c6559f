// The SM83 opcode tables: one entry per opcode, the single source of the
// instruction set for the interpreter generator, the recompiler and the tests.
#pragma once

#include <cstdint>

enum OpKind : uint8_t {
    OP_PLAIN = 0,
    OP_JP = 1,
    OP_JR = 2,
    OP_CALL = 3,
    OP_RET = 4,
    OP_RETI = 5,
    OP_RST = 6,
    OP_JP_HL = 7,
    OP_HALT = 8,
    OP_STOP = 9,
    OP_EI = 10,
    OP_DI = 11,
    OP_ILLEGAL = 12,
    OP_PREFIX = 13,
};

struct OpInfo {
    uint8_t length;       // bytes including the opcode (2 for every CB entry)
    uint8_t kind;         // OpKind
    uint8_t cycles;       // T-cycles, or not-taken cycles of a conditional branch
    uint8_t cycles_taken; // taken cycles of a conditional branch, else 0
    uint8_t rst_vector;
    uint8_t writes_a;
    const char *mnemonic; // lower case, with {n8} {n16} {e8} {e8:+} placeholders
    const char *code;     // C statements for OP_PLAIN ("" for nop), else null
    const char *cond;     // C condition of a conditional branch, else null
};

extern const OpInfo op_table[256];
extern const OpInfo op_table_cb[256];
