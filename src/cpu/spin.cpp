#include "cpu/spin.h"

#include "cpu/interp.h"
#include "cpu/interp_inline.h"
#include "cpu/opcodes.h"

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

} // namespace

void spin_skip(uint16_t pc)
{
    // Every tick of a turn returns at once while the clock stays below its
    // budget, and the interrupt check before each instruction is then a no-op
    // too: IF, IE and IME change only through events and instructions.
    const int room = gb_clock.budget - 1 - gb_clock.deferred;
    if (room < MIN_TURN || !cpu_irq_idle())
        return;
    int insns = 0;
    const int turn = spin_turn(pc, &insns);
    if (!turn || room < turn)
        return;
    const int turns = room / turn;
    gb_clock.deferred += turns * turn;
    interp_count += (uint64_t)turns * (uint64_t)insns;
}
