// C generation: one C function per discovered function, entered through a
// switch on R.pc, one labelled block per instruction. The text is built by
// hand-rolled appenders because it is rebuilt at every start-up.
#include "runtime/codegen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/opcodes.h"
#include "mbc.h"
#include "rom_offset.h"
#include "runtime/discovery.h"

namespace {

struct WorkLabel {
    uint16_t bank;
    uint8_t is_start;
    uint16_t addr;
    uint32_t function;
};


struct Generator {
    StrBuf text;
    GenFunction *functions;
    uint32_t function_count, function_cap;
    WorkLabel *labels; // in writing order
    size_t label_count, label_cap;
    uint8_t *quiet_role; // per label of the function being written (QuietRole bits)
    int *quiet_run;
    uint32_t *quiet_checks;
    uint32_t quiet_cap;
    bool clocked_ram; // cartridge RAM holds MBC3's clock, whose writes read the clock
    bool out_of_memory;
};

Generator gen;

const char HEX_UPPER[] = "0123456789ABCDEF";
const char HEX_LOWER[] = "0123456789abcdef";

// Room first reserved for one instruction's text: the longest today (a
// conditional call, or ld (n16),sp) is under 200 bytes. A text that does not
// fit is written again into twice the room, so no template can overrun it.
constexpr size_t INSN_TEXT_MAX = 512;
constexpr size_t CASE_LINE_MAX = 32;
size_t first_room; // 0: the sizes above; set by tests to force rewrites

bool grow(StrBuf *b, size_t n)
{
    if (b->data && b->len + n < b->cap)
        return true;
    size_t cap = (b->cap + n + 1) * 2;
    char *p = static_cast<char *>(realloc(b->data, cap));
    if (!p) {
        gen.out_of_memory = true;
        return false;
    }
    b->data = p;
    b->cap = cap;
    return true;
}

// Writes into room reserved with grow(); every byte is checked against the
// end of that room, and `full` tells that something did not fit (the text is
// then incomplete and must be written again with more room). finish() stores
// the new length.
struct Cursor {
    char *p;
    char *end;
    bool full;
    void ch(char v)
    {
        if (p < end)
            *p++ = v;
        else
            full = true;
    }
    bool room(size_t n)
    {
        if ((size_t)(end - p) >= n)
            return true;
        full = true;
        return false;
    }
    void put(const char *s)
    {
        const size_t n = strlen(s);
        if (room(n)) {
            memcpy(p, s, n);
            p += n;
        }
    }
    void hex(unsigned v, int width, const char *digits)
    {
        if (!room((size_t)width))
            return;
        for (int i = width - 1; i >= 0; i--) {
            p[i] = digits[v & 0xF];
            v >>= 4;
        }
        p += width;
    }
    void dec(int v)
    {
        char tmp[12];
        int n = 0;
        unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
        do {
            tmp[n++] = (char)('0' + u % 10);
            u /= 10;
        } while (u);
        if (!room((size_t)n + (v < 0)))
            return;
        if (v < 0)
            *p++ = '-';
        while (n)
            *p++ = tmp[--n];
    }
    void terminate()
    {
        *p = '\0'; // p never passes end, which leaves a byte for this
    }
    void finish(StrBuf *b)
    {
        terminate();
        b->len = (size_t)(p - b->data);
    }
};

// A cursor over `room` bytes reserved after the text (grow(b, room) first).
Cursor cursor(StrBuf *b, size_t room)
{
    return Cursor{b->data + b->len, b->data + b->len + room, false};
}

// A cursor over a fixed array; the last byte is kept for the terminator.
template <size_t N> Cursor cursor(char (&a)[N])
{
    return Cursor{a, a + N - 1, false};
}

// Placeholders in the order they are tested at each position.
const char *placeholder(const char *p, const char *n8, const char *n16, const char *e8, const char *e8plus,
                        size_t *skip)
{
    if (*p != '{')
        return nullptr;
    if (!strncmp(p, "{n8}", 4))
        return *skip = 4, n8;
    if (!strncmp(p, "{n16}", 5))
        return *skip = 5, n16;
    if (!strncmp(p, "{e8:+}", 6))
        return *skip = 6, e8plus;
    if (!strncmp(p, "{e8}", 4))
        return *skip = 4, e8;
    return nullptr;
}

void fill(Cursor &c, const char *tmpl, const char *n8, const char *n16, const char *e8, const char *e8plus)
{
    for (const char *p = tmpl; *p;) {
        size_t skip = 0;
        const char *with = placeholder(p, n8, n16, e8, e8plus, &skip);
        if (with) {
            c.put(with);
            p += skip;
        } else {
            c.ch(*p++);
        }
    }
}

// Instructions during which nothing can move the clock's limit or raise an
// interrupt: they change only registers, or read or write a constant
// address whose memory ignores the clock (all but the I/O registers, IE and
// the bank controller's writes, and cartridge RAM where it holds a clock).
// Tracing, which would see every access, is never on while checks are skipped
// (it keeps the limit at 0).
bool clock_free_read(uint16_t a)
{
    return a < 0xFF00 || a >= 0xFF80;
}

bool clock_free_write(uint16_t a)
{
    if (gen.clocked_ram && a >= 0xA000 && a < 0xC000)
        return false;
    return a >= 0x8000 && (a < 0xFF00 || (a >= 0xFF80 && a != 0xFFFF));
}

bool clock_free(const InsnRecord &r, const OpInfo &info)
{
    switch (r.op) {
    case 0xFA: // ld a,(n16)
        return clock_free_read(r.imm16);
    case 0xEA: // ld (n16),a
        return clock_free_write(r.imm16);
    case 0x08: // ld (n16),sp
        return clock_free_write(r.imm16) && clock_free_write((uint16_t)(r.imm16 + 1));
    case 0xF0: // ldh a,(n8)
        return clock_free_read((uint16_t)(0xFF00 | r.imm8));
    case 0xE0: // ldh (n8),a
        return clock_free_write((uint16_t)(0xFF00 | r.imm8));
    default:
        break;
    }
    const char *code = info.code;
    return info.kind == OP_PLAIN && code && !strstr(code, "RD(") && !strstr(code, "WR(") && !strstr(code, "push16") &&
           !strstr(code, "pop16");
}

const OpInfo &op_info(uint16_t op)
{
    return op < 256 ? op_table[op] : op_table_cb[op - 256];
}

// Checks covered in one piece. A check that passes only adds the cycles of
// the instruction before it to the clock and finds it below the limit. One
// comparison of the clock plus the cycles of a chain of checks with the
// limit therefore stands for all of them while only clock-free instructions
// run in between: the clock only grows and nothing moves the limit. QUIET
// makes that comparison on every way into a covered label but one: after the
// body that falls into it or before a goto to it. When it holds it counts
// the chain's cycles at once and q = 1 skips the checks, so every body still
// sees the exact clock; otherwise (q = 0) each one runs as usual. The way
// that needs no QUIET is the chain itself, which runs on from a covered
// label into the next while the instruction between is clock-free and falls
// straight through. An entry through the switch finds q = 0, so function
// starts and call returns, entered mostly that way, are left uncovered: a
// chain starts after them.
enum QuietRole : uint8_t {
    Q_COVERED = 1,  // its check reads `if (!q)`
    Q_LINK = 2,     // its chain runs on into the next label
    Q_ENTRY = 4,    // a function start or a call's return address
    Q_MAY_LINK = 8, // a chain through it may run on into the next label
};

// Chains of fewer checks do not pay for their QUIETs, which cost about what
// a check does to run and more to compile (measured: with 2, corrib75's
// compile grows by 4 % and cpu_bound runs no faster).
constexpr uint32_t QUIET_MIN_CHECKS = 3;

struct QuietPlan {
    uint8_t *role;
    int *run; // per covered label: what a QUIET into it counts beyond its way's own tick
    bool any;
};

const OpInfo &op_at(const DiscFunction &fn, uint32_t i)
{
    return op_info(discovery_insn(fn.bank, fn.labels[i])->op);
}

bool quiet_at(const DiscFunction &fn, uint32_t i)
{
    const InsnRecord &r = *discovery_insn(fn.bank, fn.labels[i]);
    return clock_free(r, op_info(r.op));
}

// The index of a label of the function, or -1.
int32_t label_index(const DiscFunction &fn, uint16_t addr)
{
    const uint16_t *at = std::lower_bound(fn.labels, fn.labels + fn.label_count, addr);
    return at != fn.labels + fn.label_count && *at == addr ? (int32_t)(at - fn.labels) : -1;
}

void mark_entries(const DiscFunction &fn, uint8_t *role)
{
    for (uint32_t i = 0; i < fn.label_count; i++) {
        const InsnRecord &r = *discovery_insn(fn.bank, fn.labels[i]);
        const OpInfo &info = op_info(r.op);
        if (fn.labels[i] == fn.addr)
            role[i] |= Q_ENTRY;
        if (info.kind == OP_CALL || info.kind == OP_RST) {
            const int32_t ret = label_index(fn, (uint16_t)(fn.labels[i] + info.length));
            if (ret >= 0)
                role[ret] |= Q_ENTRY;
        }
    }
}

// The chain may run from label i into label i + 1.
bool may_link(const DiscFunction &fn, const QuietPlan &plan, uint32_t i)
{
    return i + 1 < fn.label_count && !(plan.role[i + 1] & Q_ENTRY) && quiet_at(fn, i) &&
           fn.labels[i + 1] == (uint16_t)(fn.labels[i] + op_at(fn, i).length);
}

// plan.role and plan.run hold one entry per label of the function; `checks`
// is scratch room of the same size.
void plan_quiet_runs(const DiscFunction &fn, QuietPlan &plan, uint32_t *checks)
{
    plan.any = false;
    const uint32_t n = fn.label_count;
    for (uint32_t i = 0; i < n; i++)
        plan.role[i] = 0;
    mark_entries(fn, plan.role);
    for (uint32_t i = n; i-- > 0;) {
        const bool link = may_link(fn, plan, i);
        plan.role[i] |= link ? Q_MAY_LINK : 0;
        checks[i] = 1 + (link ? checks[i + 1] : 0);
    }
    for (uint32_t i = 0; i < n; i++) {
        const bool linked = i > 0 && (plan.role[i - 1] & (Q_COVERED | Q_MAY_LINK)) == (Q_COVERED | Q_MAY_LINK);
        if (!(plan.role[i] & Q_ENTRY) && (linked || checks[i] >= QUIET_MIN_CHECKS)) {
            plan.role[i] |= Q_COVERED;
            plan.any = true;
            if (linked)
                plan.role[i - 1] |= Q_LINK;
        }
    }
    for (uint32_t i = n; i-- > 0;)
        plan.run[i] = (plan.role[i] & Q_LINK) ? op_at(fn, i).cycles + plan.run[i + 1] : 0;
}

// The QUIET on a way into covered label `at` that is not its chain, after a
// tick of `tick` cycles that the label's check would add.
void put_quiet_into(Cursor &c, const QuietPlan &plan, uint32_t at, int tick)
{
    c.put("QUIET(");
    c.dec(tick + plan.run[at]);
    c.put(");");
}

// "goto L_XXXX;" inside the function, "EXIT(0x....);" out of it; a goto
// into a covered label passes its QUIET first (tick: the jump's own).
void put_jump(Cursor &c, const DiscFunction &fn, const QuietPlan &plan, uint16_t to, int tick)
{
    const int32_t at = label_index(fn, to);
    if (at >= 0) {
        if (plan.role[at] & Q_COVERED) {
            put_quiet_into(c, plan, (uint32_t)at, tick);
            c.put(" ");
        }
        c.put("goto L_");
        c.hex(to, 4, HEX_UPPER);
        c.put(";");
    } else {
        c.put("EXIT(0x");
        c.hex(to, 4, HEX_LOWER);
        c.put(");");
    }
}

// Operand texts for fill(): n8, n16, e8 and e8plus, 12 bytes each.
struct Operands {
    char n8[12], n16[12], e8[12], e8plus[12];
};

void comment_operands(Operands &o, const InsnRecord &r, const OpInfo &info, uint16_t target)
{
    if (info.kind == OP_JR) {
        o.n8[0] = o.n16[0] = '\0';
        Cursor c = cursor(o.e8);
        c.put("$");
        c.hex(target, 4, HEX_UPPER);
        c.terminate();
        memcpy(o.e8plus, o.e8, sizeof o.e8);
        return;
    }
    const int e = (int8_t)r.imm8;
    Cursor c = cursor(o.n8);
    c.put("$");
    c.hex(r.imm8, 2, HEX_UPPER);
    c.terminate();
    c = cursor(o.n16);
    c.put("$");
    c.hex(r.imm16, 4, HEX_UPPER);
    c.terminate();
    c = cursor(o.e8);
    c.dec(e);
    c.terminate();
    c = cursor(o.e8plus);
    c.put(e < 0 ? "-" : "+");
    c.dec(e < 0 ? -e : e);
    c.terminate();
}

void code_operands(Operands &o, const InsnRecord &r)
{
    Cursor c = cursor(o.n8);
    c.put("0x");
    c.hex(r.imm8, 2, HEX_LOWER);
    c.terminate();
    c = cursor(o.n16);
    c.put("0x");
    c.hex(r.imm16, 4, HEX_LOWER);
    c.terminate();
    c = cursor(o.e8);
    c.dec((int8_t)r.imm8);
    c.terminate();
}

// A plain instruction's body. Its accesses through HL become the prelude's
// RD_HL and WR_HL, which reach work RAM without the host's call; they are
// also fewer tokens to compile than RD(HL) with HL spelled out.
void fill_plain(Cursor &c, const char *tmpl, const Operands &o)
{
    for (const char *p = tmpl; *p;) {
        if (!strncmp(p, "RD(HL)", 6)) {
            c.put("RD_HL()");
            p += 6;
        } else if (!strncmp(p, "WR(HL, ", 7)) {
            c.put("WR_HL(");
            p += 7;
        } else {
            size_t skip = 0;
            const char *with = placeholder(p, o.n8, o.n16, o.e8, o.e8, &skip);
            if (with) {
                c.put(with);
                p += skip;
            } else {
                c.ch(*p++);
            }
        }
    }
}

void put_tick(Cursor &c, int cycles)
{
    c.put("TICK(");
    c.dec(cycles);
    c.put(");");
}

// The instruction's effect; true when control may fall through to next.
bool put_body(Cursor &c, const InsnRecord &r, const OpInfo &info, uint16_t next, uint16_t target,
              const DiscFunction &fn, const QuietPlan &plan)
{
    const bool cond = info.cond != nullptr;
    switch (info.kind) {
    case OP_PLAIN:
        c.put("    ");
        if (info.code[0]) {
            Operands o;
            code_operands(o, r);
            fill_plain(c, info.code, o);
            c.put(" ");
        }
        put_tick(c, info.cycles);
        c.put("\n");
        return true;
    case OP_JP:
    case OP_JR:
        if (cond) {
            c.put("    if (");
            c.put(info.cond);
            c.put(") { ");
            put_tick(c, info.cycles_taken);
            c.put(" ");
            put_jump(c, fn, plan, target, info.cycles_taken);
            c.put(" }\n    ");
            put_tick(c, info.cycles);
            c.put("\n");
            return true;
        }
        c.put("    ");
        put_tick(c, info.cycles);
        c.put(" ");
        put_jump(c, fn, plan, target, info.cycles);
        c.put("\n");
        return false;
    case OP_CALL:
    case OP_RST:
        if (cond) {
            c.put("    if (");
            c.put(info.cond);
            c.put(") { ");
        } else {
            c.put("    ");
        }
        c.put("push16(0x");
        c.hex(next, 4, HEX_LOWER);
        c.put("); ");
        put_tick(c, cond ? info.cycles_taken : info.cycles);
        c.put(" ");
        put_jump(c, fn, plan, target, cond ? info.cycles_taken : info.cycles);
        if (!cond) {
            c.put("\n");
            return false;
        }
        c.put(" }\n    ");
        put_tick(c, info.cycles);
        c.put("\n");
        return true;
    case OP_RET:
        c.put(cond ? "    if (" : "    ");
        if (cond) {
            c.put(info.cond);
            c.put(") ");
        }
        c.put("{ uint16_t t = pop16(); ");
        put_tick(c, cond ? info.cycles_taken : info.cycles);
        c.put(" EXIT(t); }\n");
        if (!cond)
            return false;
        c.put("    ");
        put_tick(c, info.cycles);
        c.put("\n");
        return true;
    case OP_RETI:
        c.put("    { uint16_t t = pop16(); R.ime = 1; ATTENTION(); ");
        put_tick(c, info.cycles);
        c.put(" EXIT(t); }\n");
        return false;
    case OP_JP_HL:
        c.put("    ");
        put_tick(c, info.cycles);
        c.put(" EXIT(HL);\n");
        return false;
    case OP_HALT:
    case OP_STOP:
        c.put("    ");
        put_tick(c, info.cycles);
        c.put(info.kind == OP_HALT ? " gb_halt();\n" : " gb_stop();\n");
        return true;
    case OP_EI:
        c.put("    if (!R.ime) { R.ei_delay = 1; ATTENTION(); } ");
        put_tick(c, info.cycles);
        c.put("\n");
        return true;
    case OP_DI:
        c.put("    R.ime = 0; R.ei_delay = 0; ");
        put_tick(c, info.cycles);
        c.put("\n");
        return true;
    default: // OP_ILLEGAL; a prefix byte is always decoded with its CB entry
        c.put("    R.pc = 0x");
        c.hex(r.addr, 4, HEX_LOWER);
        c.put("; gb_illegal(0x");
        c.hex(r.addr, 4, HEX_LOWER);
        c.put("); return;\n");
        return false;
    }
}

void put_insn(StrBuf *b, const DiscFunction &fn, uint32_t index, const QuietPlan &plan)
{
    const uint16_t pc = fn.labels[index];
    const InsnRecord &r = *discovery_insn(fn.bank, pc);
    const OpInfo &info = op_info(r.op);
    const uint16_t next = (uint16_t)(pc + info.length);
    uint16_t target = 0;
    if (info.kind == OP_JP || info.kind == OP_CALL)
        target = r.imm16;
    else if (info.kind == OP_JR)
        target = (uint16_t)(next + (int8_t)r.imm8);
    else if (info.kind == OP_RST)
        target = info.rst_vector;

    Operands o;
    comment_operands(o, r, info, target);
    for (size_t room = first_room ? first_room : INSN_TEXT_MAX;; room *= 2) {
        if (!grow(b, room))
            return;
        Cursor c = cursor(b, room);
        c.put("L_");
        c.hex(pc, 4, HEX_UPPER);
        c.put(": /* ");
        fill(c, info.mnemonic, o.n8, o.n16, o.e8, o.e8plus);
        c.put(" */\n");
        c.put((plan.role[index] & Q_COVERED) ? "    if (!q) " : "    ");
        if (pc < 0x4000) {
            c.put("IRQ(0x");
            c.hex(pc, 4, HEX_LOWER);
            c.put(");\n");
        } else {
            c.put("IRQB(0x");
            c.hex(pc, 4, HEX_LOWER);
            c.put(", ");
            c.dec(fn.bank);
            c.put(");\n");
        }
        const bool falls = put_body(c, r, info, next, target, fn, plan);
        // HALT and STOP count their own tick before they wait
        const int tick = info.kind == OP_HALT || info.kind == OP_STOP ? 0 : info.cycles;
        if (falls && index + 1 < fn.label_count && fn.labels[index + 1] == next) {
            if (!(plan.role[index] & Q_LINK) && (plan.role[index + 1] & Q_COVERED)) {
                c.put("    ");
                put_quiet_into(c, plan, index + 1, tick);
                c.put("\n");
            }
        } else if (falls) {
            c.put("    ");
            put_jump(c, fn, plan, next, tick);
            c.put("\n");
        }
        if (!c.full) {
            c.finish(b);
            return;
        }
    }
}

template <typename T> bool resize(T **p, uint32_t count)
{
    T *q = static_cast<T *>(realloc(*p, (size_t)count * sizeof(T)));
    if (q)
        *p = q;
    return q != nullptr;
}

bool quiet_room(uint32_t labels, QuietPlan *plan)
{
    if (labels > gen.quiet_cap) {
        const uint32_t cap = std::max(labels, gen.quiet_cap * 2);
        const bool role = resize(&gen.quiet_role, cap), run = resize(&gen.quiet_run, cap),
                   checks = resize(&gen.quiet_checks, cap);
        if (!role || !run || !checks) {
            gen.out_of_memory = true;
            return false;
        }
        gen.quiet_cap = cap;
    }
    plan->role = gen.quiet_role;
    plan->run = gen.quiet_run;
    return true;
}

void put_function(StrBuf *b, const DiscFunction &fn)
{
    char name[16];
    native_fn_name(name, fn.bank, fn.addr);
    QuietPlan plan{};
    if (!quiet_room(fn.label_count, &plan))
        return;
    plan_quiet_runs(fn, plan, gen.quiet_checks);
    strbuf_printf(b, "void %s(void)\n{\n%s    switch (R.pc) {\n", name, plan.any ? "    int q = 0;\n" : "");
    for (size_t room = first_room ? first_room : (size_t)fn.label_count * CASE_LINE_MAX + 64;; room *= 2) {
        if (!grow(b, room))
            return;
        Cursor c = cursor(b, room);
        for (uint32_t i = 0; i < fn.label_count; i++) {
            c.put("    case 0x");
            c.hex(fn.labels[i], 4, HEX_LOWER);
            c.put(": goto L_");
            c.hex(fn.labels[i], 4, HEX_UPPER);
            c.put(";\n");
        }
        c.put("    default: return;\n    }\n");
        if (!c.full) {
            c.finish(b);
            break;
        }
    }
    for (uint32_t i = 0; i < fn.label_count && !gen.out_of_memory; i++)
        put_insn(b, fn, i, plan);
    strbuf_printf(b, "}\n");
}

template <typename T, typename C> bool reserve_one(T **list, C count, C *cap, C initial)
{
    if (*list && count < *cap)
        return true;
    C n = *list ? *cap * 2 : initial;
    T *p = static_cast<T *>(realloc(*list, (size_t)n * sizeof(T)));
    if (!p) {
        gen.out_of_memory = true;
        return false;
    }
    *list = p;
    *cap = n;
    return true;
}

void record_function(const DiscFunction &fn)
{
    if (!reserve_one(&gen.functions, gen.function_count, &gen.function_cap, 512u))
        return;
    const uint32_t index = gen.function_count++;
    GenFunction &f = gen.functions[index];
    f = GenFunction{fn.bank, fn.addr, gen.text.len, 0};
    put_function(&gen.text, fn);
    f.text_length = gen.text.len - f.text_offset;
    for (uint32_t i = 0; i < fn.label_count; i++) {
        if (!reserve_one(&gen.labels, gen.label_count, &gen.label_cap, (size_t)8192))
            return;
        gen.labels[gen.label_count++] = WorkLabel{fn.bank, fn.labels[i] == fn.addr, fn.labels[i], index};
    }
}

// Stable sort of labels by ROM offset: two counting passes over 12-bit
// digits, so neither a table over every offset of a large image nor a
// comparison sort of many labels is paid for. `tmp` has room for n labels.
constexpr unsigned DIGIT_BITS = 12;
constexpr size_t OFFSET_LIMIT = (size_t)1 << (2 * DIGIT_BITS);

void sort_by_offset(GenLabel *labels, GenLabel *tmp, size_t n)
{
    uint32_t count[1u << DIGIT_BITS];
    GenLabel *from = labels, *to = tmp;
    for (unsigned shift = 0; shift < 2 * DIGIT_BITS; shift += DIGIT_BITS) {
        const auto digit = [shift](const GenLabel &l) {
            return (rom_offset(l.bank, l.addr) >> shift) & ((1u << DIGIT_BITS) - 1);
        };
        memset(count, 0, sizeof count);
        for (size_t i = 0; i < n; i++)
            count[digit(from[i])]++;
        uint32_t sum = 0;
        for (uint32_t &c : count) {
            const uint32_t k = c;
            c = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; i++)
            to[count[digit(from[i])]++] = from[i];
        std::swap(from, to);
    }
    // an even number of passes leaves the result in `labels`
}

// Every function's own start first, then by bank and address, ties in
// writing order. Starts are written in that order already (functions are
// formed in ROM order); the others follow, sorted stably by ROM offset.
GenLabel *sorted_labels(size_t rom_size)
{
    const size_t n = gen.label_count ? gen.label_count : 1;
    GenLabel *out = static_cast<GenLabel *>(malloc(n * sizeof(GenLabel)));
    GenLabel *tmp = static_cast<GenLabel *>(malloc(n * sizeof(GenLabel)));
    if (!out || !tmp || rom_size > OFFSET_LIMIT) {
        free(out);
        free(tmp);
        return nullptr;
    }
    size_t starts = 0;
    for (size_t i = 0; i < gen.label_count; i++)
        if (gen.labels[i].is_start)
            out[starts++] = GenLabel{gen.labels[i].bank, gen.labels[i].addr, gen.labels[i].function};
    size_t rest = starts;
    for (size_t i = 0; i < gen.label_count; i++)
        if (!gen.labels[i].is_start)
            out[rest++] = GenLabel{gen.labels[i].bank, gen.labels[i].addr, gen.labels[i].function};
    sort_by_offset(out + starts, tmp, rest - starts);
    free(tmp);
    return out;
}

void release_generator(void)
{
    free(gen.text.data);
    free(gen.functions);
    free(gen.labels);
    free(gen.quiet_role);
    free(gen.quiet_run);
    free(gen.quiet_checks);
    gen = Generator{};
}

} // namespace

int strbuf_printf(StrBuf *buf, const char *fmt, ...)
{
    va_list ap;
    for (;;) {
        va_start(ap, fmt);
        size_t room = buf->data ? buf->cap - buf->len : 0;
        int n = vsnprintf(buf->data ? buf->data + buf->len : nullptr, room, fmt, ap);
        va_end(ap);
        if (n < 0)
            return n;
        if (buf->data && buf->len + (size_t)n < buf->cap) {
            buf->len += (size_t)n;
            return n;
        }
        size_t cap = (buf->cap + (size_t)n + 1) * 2;
        char *p = static_cast<char *>(realloc(buf->data, cap));
        if (!p) {
            gen.out_of_memory = true;
            if (buf->data)
                buf->data[buf->len] = '\0';
            return -1;
        }
        buf->data = p;
        buf->cap = cap;
    }
}

void fill_template(StrBuf *buf, const char *tmpl, const char *n8, const char *n16, const char *e8,
                   const char *e8plus)
{
    size_t len = 0;
    for (const char *p = tmpl; *p;) {
        size_t skip = 0;
        const char *with = placeholder(p, n8, n16, e8, e8plus, &skip);
        len += with ? strlen(with) : 1;
        p += with ? skip : 1;
    }
    if (!grow(buf, len))
        return;
    Cursor c = cursor(buf, len);
    fill(c, tmpl, n8, n16, e8, e8plus);
    c.finish(buf);
}

void codegen_set_first_room(size_t bytes)
{
    first_room = bytes;
}

void native_fn_name(char out[16], uint16_t bank, uint16_t addr)
{
    snprintf(out, 16, "f_%02X_%04X", bank, addr);
}

bool recomp_generate(const uint8_t *rom, size_t rom_size, const RomProfile *profile, GenOutput *out)
{
    return recomp_generate_roots(rom, rom_size, profile, nullptr, out);
}

bool recomp_generate_roots(const uint8_t *rom, size_t rom_size, const RomProfile *profile, const GenRoots *roots,
                           GenOutput *out)
{
    *out = GenOutput{};
    release_generator();
    if (!discovery_begin(rom, rom_size, profile))
        return false;
    gen.clocked_ram = mbc_from_header(rom, rom_size, nullptr) == MBC_3_CLOCK;
    discovery_run();
    if (roots) {
        discovery_add_known(roots->known, roots->known_count);
        discovery_force_roots(roots->forced, roots->forced_count);
    }
    const uint8_t *covered = roots ? roots->covered : nullptr;
    if (grow(&gen.text, 0)) // the text exists even when no function was formed
        gen.text.data[0] = '\0';
    DiscFunction fn;
    while (!gen.out_of_memory && discovery_next_function(&fn))
        if (!covered || !covered[rom_offset(fn.bank, fn.addr)])
            record_function(fn);
    const size_t insn_count = discovery_insn_count();
    discovery_end();
    GenLabel *labels = gen.out_of_memory ? nullptr : sorted_labels(rom_size);
    if (!labels) {
        release_generator();
        return false;
    }
    out->text = gen.text.data;
    out->text_len = gen.text.len;
    out->functions = gen.functions;
    out->function_count = gen.function_count;
    out->labels = labels;
    out->label_count = gen.label_count;
    out->insn_count = insn_count;
    free(gen.labels);
    free(gen.quiet_role);
    free(gen.quiet_run);
    free(gen.quiet_checks);
    gen = Generator{};
    return true;
}

void gen_output_free(GenOutput *out)
{
    free(out->text);
    free(out->functions);
    free(out->labels);
    *out = GenOutput{};
}
