// Build-time generator: writes the interpreter as one switch with a case per
// opcode, expanded from the opcode tables, so table and interpreter cannot
// drift apart.
#include <cstdio>
#include <string>

#include "cpu/opcodes.h"

namespace {

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Operands become locals read in address order before the template runs.
std::string fill(const char *code)
{
    std::string s = code;
    s = replace_all(s, "{n16}", "n16");
    s = replace_all(s, "{e8:+}", "(int8_t)n8");
    s = replace_all(s, "{e8}", "(int8_t)n8");
    s = replace_all(s, "{n8}", "n8");
    return s;
}

// Operand bytes come from the instruction's bytes in memory where
// interp_code found them, else through the memory map, in address order.
void operands(FILE *f, const OpInfo &op, const char *ind)
{
    if (op.length >= 2)
        fprintf(f, "%suint8_t n8 = CODE(1);\n", ind);
    if (op.length == 3)
        fprintf(f, "%suint16_t n16 = (uint16_t)(n8 | (CODE(2) << 8));\n", ind);
}

void plain(FILE *f, const OpInfo &op, const char *ind, int next)
{
    fprintf(f, "%sR.pc = (uint16_t)(pc + %d);\n", ind, next);
    if (op.code && *op.code)
        fprintf(f, "%s%s\n", ind, fill(op.code).c_str());
    fprintf(f, "%sTICK(%d);\n", ind, op.cycles);
}

// False when the case already returned (a conditional branch: only taken
// ones count as a transfer).
bool control(FILE *f, const OpInfo &op, int opcode)
{
    const char *in = "        ";
    const int next = op.length;
    const bool cond = op.cond != nullptr;
    const bool branch = cond && (op.kind == OP_JP || op.kind == OP_JR || op.kind == OP_CALL || op.kind == OP_RET);
    if (op.kind != OP_PREFIX && op.kind != OP_STOP)
        operands(f, op, in);
    switch (op.kind) {
    case OP_JP:
    case OP_JR: {
        const char *target = op.kind == OP_JP ? "n16" : "(uint16_t)(pc + 2 + (int8_t)n8)";
        if (cond) {
            // jr nz back to the byte before it: a countdown (spin.h)
            const char *countdown = opcode == 0x20 ? " if (spin && R.pc == (uint16_t)(pc - 1)) spin_skip(R.pc);" : "";
            fprintf(f, "%sif (%s) { R.pc = %s; TICK(%d);%s return true; }\n", in, op.cond, target, op.cycles_taken,
                    countdown);
            fprintf(f, "%sR.pc = (uint16_t)(pc + %d); TICK(%d); return false;\n", in, next, op.cycles);
        } else {
            fprintf(f, "%sR.pc = %s; TICK(%d);\n", in, target, op.cycles);
            fprintf(f, "%sif (spin && (uint16_t)(pc - R.pc) <= SPIN_MAX_NOPS) spin_skip(R.pc);\n", in);
        }
        break;
    }
    case OP_CALL:
        if (cond) {
            fprintf(f, "%sif (%s) { push16((uint16_t)(pc + 3)); R.pc = n16; TICK(%d); return true; }\n", in,
                    op.cond, op.cycles_taken);
            fprintf(f, "%sR.pc = (uint16_t)(pc + 3); TICK(%d); return false;\n", in, op.cycles);
        } else {
            fprintf(f, "%spush16((uint16_t)(pc + 3)); R.pc = n16; TICK(%d);\n", in, op.cycles);
        }
        break;
    case OP_RET:
        if (cond) {
            fprintf(f, "%sif (%s) { R.pc = pop16(); TICK(%d); return true; }\n", in, op.cond, op.cycles_taken);
            fprintf(f, "%sR.pc = (uint16_t)(pc + 1); TICK(%d); return false;\n", in, op.cycles);
        } else {
            fprintf(f, "%sR.pc = pop16(); TICK(%d);\n", in, op.cycles);
        }
        break;
    case OP_RETI:
        fprintf(f, "%sR.pc = pop16(); R.ime = 1; TICK(%d);\n", in, op.cycles);
        break;
    case OP_RST:
        fprintf(f, "%spush16((uint16_t)(pc + 1)); R.pc = 0x%02X; TICK(%d);\n", in, op.rst_vector, op.cycles);
        break;
    case OP_JP_HL:
        fprintf(f, "%sR.pc = HL; TICK(%d);\n", in, op.cycles);
        break;
    case OP_HALT:
        fprintf(f, "%sR.pc = (uint16_t)(pc + 1); TICK(%d); gb_halt();\n", in, op.cycles);
        break;
    case OP_STOP:
        // the operand byte is fetched and ignored
        fprintf(f, "%s(void)CODE(1); R.pc = (uint16_t)(pc + 2); TICK(%d); gb_stop();\n", in, op.cycles);
        break;
    case OP_EI:
        fprintf(f, "%sif (!R.ime) R.ei_delay = 1;\n%sR.pc = (uint16_t)(pc + 1); TICK(%d);\n", in, in, op.cycles);
        break;
    case OP_DI:
        fprintf(f, "%sR.ime = 0; R.ei_delay = 0;\n%sR.pc = (uint16_t)(pc + 1); TICK(%d);\n", in, in, op.cycles);
        break;
    case OP_ILLEGAL:
        fprintf(f, "%sgb_illegal(pc);\n", in);
        break;
    case OP_PREFIX:
        fprintf(f, "%sswitch (CODE(1)) {\n", in);
        for (int cb = 0; cb < 256; cb++) {
            fprintf(f, "%scase 0x%02X: /* %s */\n", in, cb, op_table_cb[cb].mnemonic);
            plain(f, op_table_cb[cb], "            ", 2);
            fprintf(f, "            return false;\n");
        }
        fprintf(f, "%s}\n", in);
        break;
    default:
        fprintf(stderr, "gen_interp: opcode %02X has kind %d without an expansion\n", opcode, op.kind);
        break;
    }
    return !branch;
}

// The fixed text around the cases: one instruction as an inline body, which
// interp_step runs once and interp_run in a loop. Both are flattened: the
// helpers of every case inline into them, which the compiler's own limits on
// growth would stop short of in a function this large.
const char PRELUDE[] = R"(// Generated by gen_interp from the opcode tables: do not edit.
#include "cpu/interp_inline.h"
#include "cpu_ops.h"
#include "cpu/dispatch.h"
#include "cpu/interp.h"
#include "cpu/spin.h"
#include "runtime/learn.h"

#define CODE(i) (code ? code[i] : interp_read((uint16_t)(pc + (i))))

uint64_t interp_count;
uint64_t interp_ram_count;

// True when control may not have gone on to the next instruction (a jump,
// call, return or restart taken, a halt or an interrupt). spin: a jump back over nops
// only may end up counting whole turns of its loop at once (spin.h).
static inline bool interp_exec(bool log, bool spin)
{
    interp_count++;
    const uint16_t pc = R.pc;
    if (irq_check(pc))
        return true;
    if (log) {
        if (pc < 0x8000)
            fallback_log_hit(pc < 0x4000 ? gb.rom_bank0 : gb.rom_bank, pc);
        else
            interp_ram_count++;
    }
    const uint8_t *const code = interp_code(pc);
    switch (CODE(0)) {
)";

const char RUNNERS[] = R"(
__attribute__((flatten)) void interp_step(void)
{
    gb_clock.limit = 0;
    interp_exec(opt.fallback_log != nullptr, false);
}

// Without the fallback log (set only on the command line) the loops leave
// out its test. They look for native code only where control was
// transferred (interp_exec returns true): running on through straight code
// that also has a translation gives the same machine, and the lookup was
// most of the native path's extra cost on mostly interpreted games. The
// fallback log's loop looks at every instruction, so that it lists exactly
// the addresses without a translation. Where a transfer finds none, the
// target is learned as a root for native code to come.
__attribute__((flatten)) void interp_run(GenFn const *table)
{
    gb_clock.limit = 0;
    if (opt.fallback_log) {
        for (;;) {
            const bool jumped = interp_exec(true, false);
            if (dispatch_dirty || (table && dispatch_native(table, R.pc)))
                return;
            if (jumped && table)
                learn_note(gb.rom_bank, R.pc);
        }
    }
    if (!table) {
        do
            interp_exec(false, false);
        while (!dispatch_dirty);
        return;
    }
    // Only ROM has translations. The last target found without one is kept
    // with its bank: a loop that runs interpreted comes back to the same
    // address at every turn, and the table answers the same until a
    // rebuild, which ends this call. Only this loop lets a jump back over
    // nops count whole turns of its loop at once (spin.h): with --interp the
    // reference stays one instruction at a time.
    uint32_t miss_pc = UINT32_MAX;
    unsigned miss_banks = 0; // both windows' banks
    const auto banks = [] { return gb.rom_bank | gb.rom_bank0 << 16; };
    for (;;) {
        const bool jumped = interp_exec(false, true);
        if (dispatch_dirty)
            return;
        if (jumped && R.pc < 0x8000 && (R.pc != miss_pc || banks() != miss_banks)) {
            if (dispatch_native(table, R.pc))
                return;
            learn_note(gb.rom_bank, R.pc);
            miss_pc = R.pc;
            miss_banks = banks();
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_interp OUT.cpp\n");
        return 2;
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fprintf(f, "%s", PRELUDE);
    for (int i = 0; i < 256; i++) {
        const OpInfo &op = op_table[i];
        fprintf(f, "    case 0x%02X: { /* %s */\n", i, op.mnemonic);
        bool open = true;
        if (op.kind == OP_PLAIN) {
            operands(f, op, "        ");
            plain(f, op, "        ", op.length);
        } else {
            open = control(f, op, i);
        }
        if (open)
            fprintf(f, "        return %s;\n", op.kind == OP_PLAIN ? "false" : "true");
        fprintf(f, "    }\n");
    }
    fprintf(f, "    }\n    return true;\n}\n%s", RUNNERS);
    if (fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (rename(tmp.c_str(), argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
