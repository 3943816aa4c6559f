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
#include "runtime/discovery.h"

namespace {

struct WorkLabel {
    uint8_t bank;
    uint8_t is_start;
    uint16_t addr;
    uint32_t function;
    uint32_t seq;
};

struct Generator {
    StrBuf text;
    GenFunction *functions;
    uint32_t function_count, function_cap;
    WorkLabel *labels;
    size_t label_count, label_cap;
    bool out_of_memory;
};

Generator gen;

const char HEX_UPPER[] = "0123456789ABCDEF";
const char HEX_LOWER[] = "0123456789abcdef";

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

void put(StrBuf *b, const char *s, size_t n)
{
    if (!grow(b, n))
        return;
    memcpy(b->data + b->len, s, n);
    b->len += n;
    b->data[b->len] = '\0';
}

void puts_(StrBuf *b, const char *s)
{
    put(b, s, strlen(s));
}

// Hex digits of v, zero-padded to width, into out (NUL-terminated).
size_t hex(char *out, unsigned v, int width, const char *digits)
{
    for (int i = width - 1; i >= 0; i--) {
        out[i] = digits[v & 0xF];
        v >>= 4;
    }
    out[width] = '\0';
    return (size_t)width;
}

size_t dec(char *out, int v)
{
    char tmp[12];
    size_t n = 0, len = 0;
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        out[len++] = '-';
    while (n)
        out[len++] = tmp[--n];
    out[len] = '\0';
    return len;
}

void put_hex(StrBuf *b, const char *prefix, unsigned v, int width, const char *digits)
{
    char tmp[8];
    puts_(b, prefix);
    put(b, tmp, hex(tmp, v, width, digits));
}

void put_dec(StrBuf *b, int v)
{
    char tmp[12];
    put(b, tmp, dec(tmp, v));
}

bool is_label(const uint16_t *labels, uint32_t count, uint16_t addr)
{
    return std::binary_search(labels, labels + count, addr);
}

// "goto L_XXXX;" inside the function, "EXIT(0x....);" out of it.
void put_jump(StrBuf *b, const uint16_t *labels, uint32_t count, uint16_t to)
{
    if (is_label(labels, count, to)) {
        put_hex(b, "goto L_", to, 4, HEX_UPPER);
        put(b, ";", 1);
    } else {
        put_hex(b, "EXIT(0x", to, 4, HEX_LOWER);
        put(b, ");", 2);
    }
}

void put_comment(StrBuf *b, const InsnRecord &r, const OpInfo &info, uint16_t target)
{
    char n8[8], n16[8], e8[12], e8plus[12];
    const int e = (int8_t)r.imm8;
    if (info.kind == OP_JR) {
        n8[0] = n16[0] = '\0';
        e8[0] = '$';
        hex(e8 + 1, target, 4, HEX_UPPER);
        memcpy(e8plus, e8, sizeof e8);
    } else {
        n8[0] = n16[0] = '$';
        hex(n8 + 1, r.imm8, 2, HEX_UPPER);
        hex(n16 + 1, r.imm16, 4, HEX_UPPER);
        dec(e8, e);
        e8plus[0] = e < 0 ? '-' : '+';
        dec(e8plus + 1, e < 0 ? -e : e);
    }
    put_hex(b, "L_", r.addr, 4, HEX_UPPER);
    put(b, ": /* ", 5);
    fill_template(b, info.mnemonic, n8, n16, e8, e8plus);
    put(b, " */\n", 4);
}

void put_plain(StrBuf *b, const InsnRecord &r, const OpInfo &info)
{
    if (info.code[0] == '\0') {
        puts_(b, "    TICK(");
    } else {
        char n8[8] = "0x", n16[8] = "0x", e8[12];
        hex(n8 + 2, r.imm8, 2, HEX_LOWER);
        hex(n16 + 2, r.imm16, 4, HEX_LOWER);
        dec(e8, (int8_t)r.imm8);
        put(b, "    ", 4);
        fill_template(b, info.code, n8, n16, e8, e8);
        puts_(b, " TICK(");
    }
    put_dec(b, info.cycles);
    put(b, ");\n", 3);
}

// The instruction's effect; true when control may fall through to next.
bool put_body(StrBuf *b, const InsnRecord &r, const OpInfo &info, uint16_t next, uint16_t target,
              const uint16_t *labels, uint32_t count)
{
    const bool cond = info.cond != nullptr;
    switch (info.kind) {
    case OP_PLAIN:
        put_plain(b, r, info);
        return true;
    case OP_JP:
    case OP_JR:
        if (cond) {
            strbuf_printf(b, "    if (%s) { TICK(%d); ", info.cond, info.cycles_taken);
            put_jump(b, labels, count, target);
            strbuf_printf(b, " }\n    TICK(%d);\n", info.cycles);
            return true;
        }
        strbuf_printf(b, "    TICK(%d); ", info.cycles);
        put_jump(b, labels, count, target);
        put(b, "\n", 1);
        return false;
    case OP_CALL:
        if (cond) {
            strbuf_printf(b, "    if (%s) { push16(0x%04x); TICK(%d); EXIT(0x%04x); }\n    TICK(%d);\n",
                          info.cond, next, info.cycles_taken, target, info.cycles);
            return true;
        }
        strbuf_printf(b, "    push16(0x%04x); TICK(%d); EXIT(0x%04x);\n", next, info.cycles, target);
        return false;
    case OP_RET:
        if (cond) {
            strbuf_printf(b, "    if (%s) { uint16_t t = pop16(); TICK(%d); EXIT(t); }\n    TICK(%d);\n",
                          info.cond, info.cycles_taken, info.cycles);
            return true;
        }
        strbuf_printf(b, "    { uint16_t t = pop16(); TICK(%d); EXIT(t); }\n", info.cycles);
        return false;
    case OP_RETI:
        strbuf_printf(b, "    { uint16_t t = pop16(); R.ime = 1; TICK(%d); EXIT(t); }\n", info.cycles);
        return false;
    case OP_RST:
        strbuf_printf(b, "    push16(0x%04x); TICK(%d); EXIT(0x%04x);\n", next, info.cycles, info.rst_vector);
        return false;
    case OP_JP_HL:
        strbuf_printf(b, "    TICK(%d); EXIT(HL);\n", info.cycles);
        return false;
    case OP_HALT:
        strbuf_printf(b, "    TICK(%d); gb_halt();\n", info.cycles);
        return true;
    case OP_STOP:
        strbuf_printf(b, "    TICK(%d); gb_stop();\n", info.cycles);
        return true;
    case OP_EI:
        strbuf_printf(b, "    if (!R.ime) { R.ei_delay = 1; } TICK(%d);\n", info.cycles);
        return true;
    case OP_DI:
        strbuf_printf(b, "    R.ime = 0; R.ei_delay = 0; TICK(%d);\n", info.cycles);
        return true;
    default: // OP_ILLEGAL; a prefix byte is always decoded with its CB entry
        strbuf_printf(b, "    R.pc = 0x%04x; gb_illegal(0x%04x); return;\n", r.addr, r.addr);
        return false;
    }
}

void put_insn(StrBuf *b, const DiscFunction &fn, uint32_t index)
{
    const uint16_t pc = fn.labels[index];
    const InsnRecord &r = *discovery_insn(fn.bank, pc);
    const OpInfo &info = r.op < 256 ? op_table[r.op] : op_table_cb[r.op - 256];
    const uint16_t next = (uint16_t)(pc + info.length);
    uint16_t target = 0;
    if (info.kind == OP_JP || info.kind == OP_CALL)
        target = r.imm16;
    else if (info.kind == OP_JR)
        target = (uint16_t)(next + (int8_t)r.imm8);
    else if (info.kind == OP_RST)
        target = info.rst_vector;

    put_comment(b, r, info, target);
    if (pc < 0x4000) {
        put_hex(b, "    IRQ(0x", pc, 4, HEX_LOWER);
        put(b, ");\n", 3);
    } else {
        put_hex(b, "    IRQB(0x", pc, 4, HEX_LOWER);
        put(b, ", ", 2);
        put_dec(b, fn.bank);
        put(b, ");\n", 3);
    }
    if (!put_body(b, r, info, next, target, fn.labels, fn.label_count))
        return;
    if (index + 1 < fn.label_count && fn.labels[index + 1] == next)
        return;
    put(b, "    ", 4);
    put_jump(b, fn.labels, fn.label_count, next);
    put(b, "\n", 1);
}

void put_function(StrBuf *b, const DiscFunction &fn)
{
    char name[16];
    native_fn_name(name, fn.bank, fn.addr);
    strbuf_printf(b, "void %s(void)\n{\n    switch (R.pc) {\n", name);
    for (uint32_t i = 0; i < fn.label_count; i++) {
        char h[8];
        hex(h, fn.labels[i], 4, HEX_LOWER);
        put(b, "    case 0x", 11);
        put(b, h, 4);
        put(b, ": goto L_", 9);
        hex(h, fn.labels[i], 4, HEX_UPPER);
        put(b, h, 4);
        put(b, ";\n", 2);
    }
    puts_(b, "    default: return;\n    }\n");
    for (uint32_t i = 0; i < fn.label_count; i++)
        put_insn(b, fn, i);
    put(b, "}\n", 2);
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
        gen.labels[gen.label_count] = WorkLabel{fn.bank, fn.labels[i] == fn.addr, fn.labels[i], index,
                                                (uint32_t)gen.label_count};
        gen.label_count++;
    }
}

bool label_before(const WorkLabel &x, const WorkLabel &y)
{
    if (x.is_start != y.is_start)
        return x.is_start > y.is_start;
    if (x.bank != y.bank)
        return x.bank < y.bank;
    if (x.addr != y.addr)
        return x.addr < y.addr;
    return x.seq < y.seq;
}

void release_generator(void)
{
    free(gen.text.data);
    free(gen.functions);
    free(gen.labels);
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
    const char *run = tmpl;
    const char *p = tmpl;
    while (*p) {
        const char *with = nullptr;
        size_t skip = 0;
        if (*p == '{') {
            if (!strncmp(p, "{n8}", 4))
                with = n8, skip = 4;
            else if (!strncmp(p, "{n16}", 5))
                with = n16, skip = 5;
            else if (!strncmp(p, "{e8:+}", 6))
                with = e8plus, skip = 6;
            else if (!strncmp(p, "{e8}", 4))
                with = e8, skip = 4;
        }
        if (!with) {
            p++;
            continue;
        }
        put(buf, run, (size_t)(p - run));
        puts_(buf, with);
        p += skip;
        run = p;
    }
    put(buf, run, (size_t)(p - run));
}

void native_fn_name(char out[16], uint8_t bank, uint16_t addr)
{
    snprintf(out, 16, "f_%02X_%04X", bank, addr);
}

bool recomp_generate(const uint8_t *rom, size_t rom_size, const RomProfile *profile, GenOutput *out)
{
    *out = GenOutput{};
    release_generator();
    if (!discovery_begin(rom, rom_size, profile))
        return false;
    discovery_run();
    put(&gen.text, "", 0); // the text exists even when no function was formed
    DiscFunction fn;
    while (!gen.out_of_memory && discovery_next_function(&fn))
        record_function(fn);
    const size_t insn_count = discovery_insn_count();
    discovery_end();

    GenLabel *labels = nullptr;
    if (!gen.out_of_memory) {
        std::sort(gen.labels, gen.labels + gen.label_count, label_before);
        labels = static_cast<GenLabel *>(malloc((gen.label_count ? gen.label_count : 1) * sizeof(GenLabel)));
    }
    if (!labels) {
        release_generator();
        return false;
    }
    for (size_t i = 0; i < gen.label_count; i++)
        labels[i] = GenLabel{gen.labels[i].bank, gen.labels[i].addr, gen.labels[i].function};

    out->text = gen.text.data;
    out->text_len = gen.text.len;
    out->functions = gen.functions;
    out->function_count = gen.function_count;
    out->labels = labels;
    out->label_count = gen.label_count;
    out->insn_count = insn_count;
    free(gen.labels);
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
