#include "cpu/spin.h"

#include "cpu/interp.h"
#include "cpu/interp_inline.h"
#include "cpu/opcodes.h"
#include "cpu_ops.h"

namespace {

// jr -2 alone
constexpr int MIN_TURN = 12;

// T-cycles of one turn of the loop at pc and its instructions in *insns, or
// 0 when the code at pc is something else.
int spin_turn(uint16_t pc, int *insns)
{
    // A trace records every instruction; interp_code also declines work RAM
    // then, but ROM it would still give.
    if (trace_enabled)
        return 0;
    int cycles = 0;
    uint16_t at = pc;
    for (int n = 0; n <= SPIN_MAX_NOPS; n++) {
        const uint8_t *code = interp_code(at);
        if (!code)
            return 0;
        const OpInfo &op = op_table[code[0]];
        const uint16_t next = (uint16_t)(at + op.length);
        cycles += op.cycles;
        if (op.kind == OP_PLAIN && op.code && !*op.code) { // nop
            at = next;
            continue;
        }
        uint16_t target;
        if (op.kind == OP_JR && !op.cond)
            target = (uint16_t)(next + (int8_t)code[1]);
        else if (op.kind == OP_JP && !op.cond)
            target = (uint16_t)(code[1] | code[2] << 8);
        else
            return 0;
        if (target != pc)
            return 0;
        *insns = n + 1;
        return cycles;
    }
    return 0;
}

// The register that `dec r` (not (hl)) counts down in a loop of that and a
// jr nz back to it, the wait after starting an OAM DMA copy; or null. *op:
// the dec.
uint8_t *countdown_register(uint16_t pc, uint8_t *op)
{
    if (trace_enabled)
        return nullptr;
    uint8_t code[3];
    for (int i = 0; i < 3; i++) {
        const uint16_t at = (uint16_t)(pc + i);
        const uint8_t *p = interp_code(at);
        if (p)
            code[i] = *p;
        else if (MEM_IN_HRAM(at))
            code[i] = gb.hram[at - 0xFF80];
        else
            return nullptr;
    }
    if ((code[0] & 0xC7) != 0x05 || code[1] != 0x20 || code[2] != 0xFD)
        return nullptr;
    uint8_t *const regs[8] = {&R.b, &R.c, &R.d, &R.e, &R.h, &R.l, nullptr, &R.a};
    *op = code[0];
    return regs[code[0] >> 3 & 7];
}

// Whole turns of such a loop before the one that reaches 0, as far as the
// room goes; the flags are those of the last dec counted (Z clear). True
// when it is such a loop.
bool countdown_skip(uint16_t pc, int room)
{
    uint8_t op = 0;
    uint8_t *const reg = countdown_register(pc, &op);
    if (!reg)
        return false;
    const int turn = op_table[op].cycles + op_table[0x20].cycles_taken;
    const int left = *reg ? *reg - 1 : 255;
    const int turns = room / turn < left ? room / turn : left;
    if (turns > 0) {
        *reg = dec8((uint8_t)(*reg - turns + 1));
        gb_clock.deferred += turns * turn;
        interp_count += 2 * (uint64_t)turns;
    }
    return true;
}

} // namespace

void spin_skip(uint16_t pc)
{
    // Every tick of a turn returns at once while the clock stays below its
    // budget, and the interrupt check before each instruction is then a no-op
    // too: IF, IE and IME change only through events and instructions.
    const int room = gb_clock.budget - 1 - gb_clock.deferred;
    if (room < MIN_TURN || !cpu_irq_idle())
        return;
    if (countdown_skip(pc, room))
        return;
    int insns = 0;
    const int turn = spin_turn(pc, &insns);
    if (!turn || room < turn)
        return;
    const int turns = room / turn;
    gb_clock.deferred += turns * turn;
    interp_count += (uint64_t)turns * (uint64_t)insns;
}
