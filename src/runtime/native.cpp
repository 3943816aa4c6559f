// Runtime compilation: generated C + prelude -> TinyCC in memory -> bound to
// the host's gb and functions -> one GenEntry per label for the dispatcher.
#include "runtime/native.h"

#include <SDL.h>
#include <libtcc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cpu/dispatch.h"
#include "game/rom_profile.h"
#include "gb.h"

// The exact text of gb.h and cpu_ops.h, embedded at build time.
extern const char qd_gb_h_text[];
extern const char qd_cpu_ops_h_text[];

namespace {

struct Binding {
    const char *name;
    void *host;
};

struct Native {
    TCCState *tcc; // kept for the whole run once the code is registered
    GenEntry *entries;
    char *prelude;
    int dump_checked;
    const char *dump_path;
};

Native nat;

void *host_fn(void (*fn)(void))
{
    return reinterpret_cast<void *>(fn);
}

// Win64's function prologue calls a stack probe that only the C run-time
// library provides; TinyCC links none.
const char PRELUDE_CHKSTK[] = R"(#ifdef _WIN64
__asm__(
    ".globl __chkstk\n"
    "__chkstk:\n"
    "    pop %r11\n"
    "    push %rbp\n"
    "    mov %rsp, %rbp\n"
    "    mov %eax, %eax\n"
    "qd_chkstk_page:\n"
    "    cmp $4096, %rax\n"
    "    jb qd_chkstk_rest\n"
    "    sub $4096, %rsp\n"
    "    orl $0, (%rsp)\n"
    "    sub $4096, %rax\n"
    "    jmp qd_chkstk_page\n"
    "qd_chkstk_rest:\n"
    "    sub %rax, %rsp\n"
    "    orl $0, (%rsp)\n"
    "    jmp *%r11\n");
#endif
)";

const char PRELUDE_FREESTANDING[] = R"(typedef unsigned char uint8_t;
typedef signed char int8_t;
typedef unsigned short uint16_t;
typedef short int16_t;
typedef unsigned int uint32_t;
typedef int int32_t;
typedef unsigned long long uint64_t;
typedef long long int64_t;
typedef __SIZE_TYPE__ size_t;
#define bool _Bool
#define true 1
#define false 0
#define NULL ((void *)0)
#define offsetof(type, member) ((size_t)&((type *)0)->member)
#define QD_FREESTANDING 1
)";

// The host's objects, reached through pointers that binding fills in.
const char PRELUDE_BINDINGS[] = R"(#define gb (*qd_gb)
#define trace_enabled (*qd_trace_enabled)
#define mem_read (*qd_mem_read)
#define mem_write (*qd_mem_write)
#define gb_clock (*qd_gb_clock)
#define gb_tick (*qd_gb_tick)
#define gb_tick_due (*qd_gb_tick_due)
#define gb_halt (*qd_gb_halt)
#define gb_stop (*qd_gb_stop)
#define gb_illegal (*qd_gb_illegal)
#define trace_insn (*qd_trace_insn)
)";

// cpu_ops.h includes gb.h, and there are no files to include: naming the
// embedded text "gb.h" with #pragma once lets TinyCC skip that include.
const char PRELUDE_GB_H_START[] = "#line 1 \"gb.h\"\n#pragma once\n";

const char PRELUDE_DEFINITIONS[] =
    "Gb *qd_gb;\nGbClock *qd_gb_clock;\nbool *qd_trace_enabled;\nbool *qd_watch;\nbool *qd_dispatch_dirty;\n"
    "void qd_bind_local(void)\n{\n    qd_g = qd_gb;\n    qd_c = qd_gb_clock;\n    qd_rd = qd_mem_read;\n"
    "    qd_wr = qd_mem_write;\n    qd_tk = qd_gb_tick;\n    qd_td = qd_gb_tick_due;\n}\n";

// From here on the machine and the clock are reached through file-local
// copies of the bound pointers: TinyCC loads a global's address from its
// table first, so every access through the global costs one load more.
const char PRELUDE_LOCAL_DATA[] = R"(static Gb *qd_g;
static GbClock *qd_c;
static uint8_t (*qd_rd)(uint16_t);
static void (*qd_wr)(uint16_t, uint8_t);
static void (*qd_tk)(int);
static void (*qd_td)(int);
#undef gb
#define gb (*qd_g)
#undef gb_clock
#define gb_clock (*qd_c)
#undef mem_read
#define mem_read (*qd_rd)
#undef mem_write
#define mem_write (*qd_wr)
#undef gb_tick
#define gb_tick (*qd_tk)
#undef gb_tick_due
#define gb_tick_due (*qd_td)
)";

// The layout probe's items, once for both sides: the host evaluates them and
// the prelude carries the same expressions as text.
#define QD_LAYOUT_ITEMS(X)                                                                                             \
    X(0, sizeof(Gb))                                                                                                   \
    X(1, offsetof(Gb, cpu))                                                                                            \
    X(2, offsetof(Gb, rom_bank))                                                                                       \
    X(3, offsetof(Gb, io))                                                                                             \
    X(4, offsetof(Gb, ie))                                                                                             \
    X(5, offsetof(Gb, cycles))                                                                                         \
    X(6, sizeof(Cpu))                                                                                                  \
    X(7, sizeof(GbClock))                                                                                              \
    X(8, offsetof(GbClock, limit))
#define QD_LAYOUT_CASE_TEXT(i, e) "    case " #i ": return " #e ";\n"

const char PRELUDE_LAYOUT[] = "size_t qd_layout(int i)\n{\n    switch (i) {\n" QD_LAYOUT_ITEMS(
    QD_LAYOUT_CASE_TEXT) "    }\n    return 0;\n}\n";

// Equivalents of the shared macros for the generated code only, cheaper to
// compile and to run: TinyCC inlines nothing and compiles every expanded
// token at every instruction, so the per-instruction work is kept small and
// the shared helpers run only when they have something to do.
const char PRELUDE_FAST[] = R"(/* An instruction's TICK is carried out by whatever follows it: the next
 * instruction's check, a jump out of the function, HALT or STOP. Only
 * control flow lies in between, so the machine sees the same events in the
 * same order. The check adds the tick to the clock inline and calls out only
 * when the clock's budget is reached or gb_clock.limit asks for a look at
 * interrupts, EI or the bank (the host clears it to 0 on every slow tick,
 * register write, IE or bank write; EI and RETI clear it here). */
static int qd_tick;

static void qd_flush(void)
{
    if (qd_tick) {
        gb_tick(qd_tick);
        qd_tick = 0;
    }
}

/* The rest of the per-instruction check: qd_tick is already counted. The
 * watch flag covers tracing and a change of ROM patches (made by the frame
 * hook inside gb_tick): the function then returns at this boundary, before
 * the interrupt check, which the next entry repeats, so no translation of
 * replaced bytes runs on. */
static bool qd_due(uint16_t at)
{
    if (qd_tick && gb_clock.deferred >= gb_clock.budget)
        gb_tick_due(qd_tick);
    if (!*qd_watch && !qd_g->cpu.ei_delay && !(qd_g->cpu.ime && (qd_g->ie & qd_g->io[IO_IF] & 0x1F))) {
        gb_clock.limit = gb_clock.budget;
        return false;
    }
    qd_tick = 0;
    if (*qd_dispatch_dirty) {
        qd_g->cpu.pc = at;
        return true;
    }
    return irq_check(at);
}

static bool qd_dueb(uint16_t at, unsigned bank)
{
    if (qd_tick && gb_clock.deferred >= gb_clock.budget)
        gb_tick_due(qd_tick);
    if (qd_g->rom_bank != bank) {
        qd_g->cpu.pc = at;
        qd_tick = 0;
        return true;
    }
    if (!*qd_watch && !qd_g->cpu.ei_delay && !(qd_g->cpu.ime && (qd_g->ie & qd_g->io[IO_IF] & 0x1F))) {
        gb_clock.limit = gb_clock.budget;
        return false;
    }
    qd_tick = 0;
    if (*qd_dispatch_dirty) {
        qd_g->cpu.pc = at;
        return true;
    }
    return irq_check(at);
}

static bool qd_irq(uint16_t at)
{
    if ((gb_clock.deferred += qd_tick) < gb_clock.limit)
        return false;
    return qd_due(at);
}

static bool qd_irqb(uint16_t at, unsigned bank)
{
    if ((gb_clock.deferred += qd_tick) < gb_clock.limit)
        return false;
    return qd_dueb(at, bank);
}

static void qd_exit(void)
{
    if ((gb_clock.deferred += qd_tick) >= gb_clock.budget && qd_tick)
        gb_tick_due(qd_tick);
    qd_tick = 0;
}

/* Pair stores as calls and pair reads without their cast compile faster and
 * give the same values: a pair is promoted to int wherever it is used, and
 * every consumer truncates to 16 bits. */
static void qd_set_bc(uint16_t v) { qd_g->cpu.b = (uint8_t)(v >> 8); qd_g->cpu.c = (uint8_t)v; }
static void qd_set_de(uint16_t v) { qd_g->cpu.d = (uint8_t)(v >> 8); qd_g->cpu.e = (uint8_t)v; }
static void qd_set_hl(uint16_t v) { qd_g->cpu.h = (uint8_t)(v >> 8); qd_g->cpu.l = (uint8_t)v; }

#undef R
#define R qd_g->cpu
#undef BC
#define BC (R.b << 8 | R.c)
#undef DE
#define DE (R.d << 8 | R.e)
#undef HL
#define HL (R.h << 8 | R.l)
#undef SET_BC
#define SET_BC qd_set_bc
#undef SET_DE
#define SET_DE qd_set_de
#undef SET_HL
#define SET_HL qd_set_hl
#undef TICK
#define TICK(n) qd_tick = (n)
#undef EXIT
#define EXIT(target) do { qd_exit(); R.pc = (uint16_t)(target); return; } while (0)
#undef gb_halt
#define gb_halt() (qd_flush(), qd_gb_halt())
#undef gb_stop
#define gb_stop() (qd_flush(), qd_gb_stop())
#undef IRQ
#define IRQ(at) if (qd_irq(at)) return
#undef IRQB
#define IRQB(at, bank) if (qd_irqb(at, bank)) return
/* After a plain instruction: when the cycles that the next checks would add
 * (up to the next instruction that may call the host) keep the clock below
 * the limit, they are counted here at once and those checks are skipped
 * (q = 1); otherwise each one runs (q = 0). */
#define QUIET(n) if ((q = qd_c->deferred + n < qd_c->limit)) qd_c->deferred += n
#undef RD
#define RD(a) qd_rd(a)
#undef WR
#define WR(a, v) qd_wr(a, v)
)";

size_t count_lines(const char *s, size_t len)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i++)
        n += s[i] == '\n';
    return n;
}

void append_text(StrBuf *b, const char *text)
{
    strbuf_printf(b, "%s", text);
    if (b->len && b->data[b->len - 1] != '\n')
        strbuf_printf(b, "\n");
}

// Line numbers continue as if nothing had renamed the source, so that they
// count lines of the whole text.
void resume_numbering(StrBuf *b)
{
    strbuf_printf(b, "#line %zu \"<string>\"\n", count_lines(b->data, b->len) + 2);
}

// The header texts carry their own names in diagnostics.
char *native_prelude_build(void)
{
    StrBuf b{};
    append_text(&b, PRELUDE_CHKSTK);
    append_text(&b, PRELUDE_FREESTANDING);
    append_text(&b, PRELUDE_BINDINGS);
    append_text(&b, PRELUDE_GB_H_START);
    append_text(&b, qd_gb_h_text);
    resume_numbering(&b);
    append_text(&b, PRELUDE_LOCAL_DATA);
    append_text(&b, PRELUDE_DEFINITIONS);
    append_text(&b, "#line 1 \"cpu_ops.h\"\n");
    append_text(&b, qd_cpu_ops_h_text);
    resume_numbering(&b);
    append_text(&b, PRELUDE_LAYOUT);
    append_text(&b, PRELUDE_FAST);
    return b.data;
}

// In binding order.
const Binding *bindings(size_t *count)
{
    static const Binding table[] = {
        {"qd_gb", &gb},
        {"qd_trace_enabled", &trace_enabled},
        {"qd_watch", &native_watch},
        {"qd_dispatch_dirty", &dispatch_dirty},
        {"qd_mem_read", host_fn(reinterpret_cast<void (*)(void)>(&mem_read))},
        {"qd_mem_write", host_fn(reinterpret_cast<void (*)(void)>(&mem_write))},
        {"qd_gb_clock", &gb_clock},
        {"qd_gb_tick", host_fn(reinterpret_cast<void (*)(void)>(&gb_tick))},
        {"qd_gb_tick_due", host_fn(reinterpret_cast<void (*)(void)>(&gb_tick_due))},
        {"qd_gb_halt", host_fn(&gb_halt)},
        {"qd_gb_stop", host_fn(&gb_stop)},
        {"qd_gb_illegal", host_fn(reinterpret_cast<void (*)(void)>(&gb_illegal))},
        {"qd_trace_insn", host_fn(reinterpret_cast<void (*)(void)>(&trace_insn))},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

size_t host_layout(int i)
{
#define QD_LAYOUT_CASE(i, e)                                                                                           \
    case i:                                                                                                            \
        return e;
    switch (i) {
        QD_LAYOUT_ITEMS(QD_LAYOUT_CASE)
    default:
        return 0;
    }
#undef QD_LAYOUT_CASE
}

void tcc_message(void *, const char *msg)
{
    fprintf(stderr, "recompiler (TinyCC): %s\n", msg);
}

void release_state(void)
{
    if (nat.tcc)
        tcc_delete(nat.tcc);
    nat.tcc = nullptr;
}

// QD_GEN_DUMP=path writes the exact compiled source, so a person can read it
// and TinyCC's line numbers point into that file.
void dump_source(const char *source, size_t len)
{
    if (!nat.dump_checked) {
        nat.dump_path = getenv("QD_GEN_DUMP");
        nat.dump_checked = 1;
    }
    if (!nat.dump_path || !*nat.dump_path)
        return;
    FILE *f = fopen(nat.dump_path, "wb");
    bool ok = f && fwrite(source, 1, len, f) == len;
    if (f && fclose(f) != 0)
        ok = false;
    if (ok)
        fprintf(stderr, "recompiler: generated source written to %s\n", nat.dump_path);
    else
        fprintf(stderr, "recompiler: cannot write %s\n", nat.dump_path);
}

void collect_symbol(void *ctx, const char *name, const void *val)
{
    static_cast<std::vector<std::pair<uintptr_t, const char *>> *>(ctx)->emplace_back(
        reinterpret_cast<uintptr_t>(val), name);
}

// QD_PERF_MAP (any value) writes /tmp/perf-PID.map, so that profilers show
// the generated functions by name. Each symbol's size runs to the next one,
// so the static helpers count towards the global symbol before them.
void write_perf_map(void)
{
    if (!getenv("QD_PERF_MAP"))
        return;
    std::vector<std::pair<uintptr_t, const char *>> syms;
    tcc_list_symbols(nat.tcc, &syms, collect_symbol);
    std::sort(syms.begin(), syms.end());
    char path[64];
    snprintf(path, sizeof path, "/tmp/perf-%d.map", (int)getpid());
    FILE *f = fopen(path, "w");
    for (size_t i = 0; f && i + 1 < syms.size(); i++)
        fprintf(f, "%lx %lx %s\n", (unsigned long)syms[i].first, (unsigned long)(syms[i + 1].first - syms[i].first),
                syms[i].second);
    if (f)
        fclose(f);
}

bool compile_source(const char *prelude, const GenOutput *gen)
{
    const size_t plen = strlen(prelude);
    char *source = static_cast<char *>(malloc(plen + gen->text_len + 1));
    if (!source)
        return false;
    memcpy(source, prelude, plen);
    memcpy(source + plen, gen->text, gen->text_len);
    source[plen + gen->text_len] = '\0';
    dump_source(source, plen + gen->text_len);

    nat.tcc = tcc_new();
    if (!nat.tcc) {
        free(source);
        return false;
    }
    tcc_set_error_func(nat.tcc, nullptr, tcc_message);
    tcc_set_options(nat.tcc, "-nostdlib -nostdinc");
    tcc_set_output_type(nat.tcc, TCC_OUTPUT_MEMORY);
    bool ok = tcc_compile_string(nat.tcc, source) == 0 && tcc_relocate(nat.tcc, TCC_RELOCATE_AUTO) >= 0;
    free(source);
    return ok;
}

bool bind_host(void)
{
    size_t count;
    const Binding *b = bindings(&count);
    for (size_t i = 0; i < count; i++) {
        void *sym = tcc_get_symbol(nat.tcc, b[i].name);
        if (!sym) {
            fprintf(stderr, "recompiler: missing binding %s\n", b[i].name);
            return false;
        }
        memcpy(sym, &b[i].host, sizeof(void *));
    }
    return true;
}

// Copies the bound pointers into the code's local ones.
bool bind_local(void)
{
    void *sym = tcc_get_symbol(nat.tcc, "qd_bind_local");
    if (!sym)
        return false;
    void (*bind)(void);
    memcpy(&bind, &sym, sizeof bind);
    bind();
    return true;
}

bool layout_matches(void)
{
    void *sym = tcc_get_symbol(nat.tcc, "qd_layout");
    if (!sym)
        return false;
    size_t (*probe)(int);
    memcpy(&probe, &sym, sizeof probe);
    for (int i = 0; i <= 8; i++) {
        size_t code = probe(i), host = host_layout(i);
        if (code != host) {
            fprintf(stderr, "recompiler: struct layout mismatch (%d: %zu vs %zu)\n", i, code, host);
            return false;
        }
    }
    return true;
}

// One entry per label, in the generator's order (a function's own start
// before every copy of the same address elsewhere).
bool register_functions(const GenOutput *gen)
{
    GenFn *fns = static_cast<GenFn *>(malloc((gen->function_count ? gen->function_count : 1) * sizeof(GenFn)));
    if (!fns)
        return false;
    for (uint32_t i = 0; i < gen->function_count; i++) {
        char name[16];
        native_fn_name(name, gen->functions[i].bank, gen->functions[i].addr);
        void *sym = tcc_get_symbol(nat.tcc, name);
        if (!sym) {
            free(fns);
            return false;
        }
        memcpy(&fns[i], &sym, sizeof(GenFn));
    }
    GenEntry *entries = static_cast<GenEntry *>(malloc((gen->label_count ? gen->label_count : 1) * sizeof(GenEntry)));
    if (!entries) {
        free(fns);
        return false;
    }
    for (size_t i = 0; i < gen->label_count; i++)
        entries[i] = GenEntry{gen->labels[i].bank, gen->labels[i].addr, fns[gen->labels[i].function]};
    free(fns);
    nat.entries = entries;
    dispatch_set_code(entries, gen->label_count);
    return true;
}

double seconds(uint64_t from, uint64_t to, uint64_t freq)
{
    return (double)(to - from) / (double)freq;
}

} // namespace

const char *native_prelude(void)
{
    if (!nat.prelude)
        nat.prelude = native_prelude_build();
    return nat.prelude ? nat.prelude : "";
}

bool native_install(const char *prelude, const GenOutput *gen)
{
    native_discard();
    if (!compile_source(prelude, gen) || !bind_host() || !bind_local() || !layout_matches() || !register_functions(gen)) {
        release_state();
        return false;
    }
    write_perf_map();
    return true;
}

void native_discard(void)
{
    if (nat.entries) {
        dispatch_set_code(nullptr, 0);
        free(nat.entries);
        nat.entries = nullptr;
    }
    release_state();
}

bool native_compile(void)
{
    const uint64_t start = SDL_GetPerformanceCounter();
    GenOutput gen;
    if (!recomp_generate(gb.rom, gb.rom_size, &rom_profile, &gen))
        return false;
    const uint64_t analysed = SDL_GetPerformanceCounter();
    const bool ok = native_install(native_prelude(), &gen);
    if (ok) {
        const uint64_t freq = SDL_GetPerformanceFrequency(), now = SDL_GetPerformanceCounter();
        fprintf(stderr, "recompiled %zu instructions into %u functions in %.2f s (analysis %.2f s, compile %.2f s)\n",
                gen.insn_count, gen.function_count, seconds(start, now, freq), seconds(start, analysed, freq),
                seconds(analysed, now, freq));
    }
    gen_output_free(&gen);
    return ok;
}
