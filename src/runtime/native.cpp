// Runtime compilation: generated C + prelude -> TinyCC in memory -> bound to
// the host's gb and functions -> one GenEntry per label for the dispatcher.
// At start-up all of it runs on a worker thread beside the game.
#include "runtime/native.h"

#include <SDL.h>
#include <libtcc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cpu/dispatch.h"
#include "cpu/interp.h"
#include "game/rom_profile.h"
#include "gb.h"
#include "os/os.h"
#include "rom_offset.h"
#include "runtime/layout_probe.h"
#include "runtime/learn.h"
#include "runtime/native_host.h"
#include "runtime/optimise.h"

// The exact text of gb.h, cpu_ops.h and native_abi.h, embedded at build time.
extern const char qd_gb_h_text[];
extern const char qd_cpu_ops_h_text[];
extern const char qd_native_abi_h_text[];

namespace {

struct Binding {
    const char *name;
    void *host;
};

// The compiled code's own pages, placed near the host's functions, which it
// calls through pointers at nearly every instruction. Measured on cpu_bound:
// with TinyCC's own placement the code ran 30 % slower when it landed far
// from them (compiled on the worker, in that thread's heap) than near them
// (compiled on the main thread, in the heap beside the program).
using CodeMemory = OsCodeMemory;

// Compiled code, with the dispatcher's entries for it: TinyCC's, the
// optimising tier's shared object, or both (the tier leaves its largest
// functions to TinyCC).
struct Code {
    TCCState *tcc;
    CodeMemory memory;
    GenFn *tcc_functions; // one per generated function
    OptCode optimised;
    GenEntry *entries;
    size_t entry_count;
};

struct Native {
    Code code;     // the start-up code, kept until it is discarded
    Code retired;  // start-up code replaced by the optimised code, until the table no longer names it
    bool retiring; // `retired` holds code
    Code *batches; // learned code, kept the same way
    size_t batch_count, batch_cap;
    GenEntry *entries; // every installed entry, registered with the dispatcher
    size_t entry_count;
    uint8_t *image; // the image as loaded, which all the code is translated from
    size_t image_size;
    char *prelude;
    bool env_read;
    const char *dump_path;
    bool perf_map;
    bool perf_map_written;
    bool count_insns;   // QD_COUNT_NATIVE (benchmarks)
    long install_frame; // QD_NATIVE_FRAME (test aid); -1: as soon as the code is ready
    bool learning;
    long learn_every; // > 0: batches at fixed frames; -1: when the worker is free
    uint64_t next_batch_frame;
    unsigned learned_batches;
    size_t learned_insns;
    double learned_seconds;
    bool shut; // the program is ending: no more work
    // TinyCC keeps pointers into a failed compilation (the labels of the
    // function it stopped in) in its globals, and the next compilation in
    // the process follows them: after a failure the run compiles nothing more.
    bool tcc_failed;
};

Native nat;

// Instructions run by native code, counted only with QD_COUNT_NATIVE.
uint64_t native_insns;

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
#define gb_halt (*qd_gb_halt)
#define gb_stop (*qd_gb_stop)
#define gb_illegal (*qd_gb_illegal)
#define trace_insn (*qd_trace_insn)
)";

// cpu_ops.h includes gb.h, and there are no files to include: naming the
// embedded text "gb.h" with #pragma once lets TinyCC skip that include.
const char PRELUDE_GB_H_START[] = "#line 1 \"gb.h\"\n#pragma once\n";

const char PRELUDE_DEFINITIONS[] =
    "Gb *qd_gb;\nGbClock *qd_gb_clock;\nbool *qd_trace_enabled;\nint *qd_native_tick;\n"
    "static void qd_bind_helpers(void);\n"
    "void qd_bind_local(void)\n{\n    qd_g = qd_gb;\n    qd_c = qd_gb_clock;\n    qd_rd = qd_mem_read;\n"
    "    qd_wr = qd_mem_write;\n    qd_tk = qd_gb_tick;\n    qd_tp = qd_native_tick;\n    qd_bind_helpers();\n}\n";

// From here on the machine and the clock are reached through file-local
// copies of the bound pointers: TinyCC loads a global's address from its
// table first, so every access through the global costs one load more.
const char PRELUDE_LOCAL_DATA[] = R"(static Gb *qd_g;
static GbClock *qd_c;
static int *qd_tp;
static uint8_t (*qd_rd)(uint16_t);
static void (*qd_wr)(uint16_t, uint8_t);
static void (*qd_tk)(int);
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
)";

// The layout probe's items (layout_probe.h), once for both sides: the host
// evaluates them and the prelude carries the same expressions as text.
#define QD_LAYOUT_CASE_TEXT(i, e) "    case " #i ": return " #e ";\n"

const char PRELUDE_LAYOUT[] = "size_t qd_layout(int i)\n{\n    switch (i) {\n" QD_LAYOUT_ITEMS(
    QD_LAYOUT_CASE_TEXT) "    }\n    return 0;\n}\n";

// Equivalents of the shared macros for the generated code only, cheaper to
// compile and to run: TinyCC inlines nothing and compiles every expanded
// token at every instruction, so the per-instruction work is kept small and
// the shared helpers run only when they have something to do.
const char PRELUDE_FAST[] = R"(#undef R
#define R qd_g->cpu
#undef BC
#define BC (R.b << 8 | R.c)
#undef DE
#define DE (R.d << 8 | R.e)
#undef HL
#define HL (R.h << 8 | R.l)
/* The check, HALT and STOP are the host's (native_check.cpp), called through
 * the pointers bound below; EXIT only sets R.pc and returns, and the run
 * loop counts the last instruction's tick. TICK is an object-like macro, and
 * IRQ names the pointer itself: TinyCC expands each function-like macro far
 * more slowly than it compiles the same text, and these two stand at every
 * instruction. */
#undef TICK
#define TICK *qd_tp =
#undef gb_halt
#define gb_halt qd_l_native_halt
#undef gb_stop
#define gb_stop qd_l_native_stop
#undef IRQ
#define IRQ(at) if (qd_l_native_irq(at)) return
#undef IRQB
#define IRQB(at, bank) if (qd_l_native_irqb(at, bank)) return
/* On the way into a chain of covered checks: q = 1 when the cycles that
 * they would add keep the clock below the limit (they are then counted at
 * once and the checks skipped), else q = 0 and each one runs. */
#define QUIET q = qd_l_native_quiet
#undef RD
#define RD qd_rd
#undef WR
#define WR qd_wr
)";

// The instruction helpers, SET_BC to SET_HL and the HL accesses go to the
// host's copies (native_host.cpp) through file-local pointers, defined after
// everything the prelude itself compiles from cpu_ops.h. A pointer is called
// without `*`: fewer tokens for TinyCC at every use.
const char PRELUDE_HELPERS_START[] = R"(typedef struct QdHelper {
    const char *name;
    void *fn;
} QdHelper;
QdHelper *qd_helpers;
#line 1 "native_abi.h"
)";

const char PRELUDE_HELPERS_END[] = R"(#undef SET_BC
#define SET_BC qd_l_native_set_bc
#undef SET_DE
#define SET_DE qd_l_native_set_de
#undef SET_HL
#define SET_HL qd_l_native_set_hl
#define RD_HL qd_l_native_rd_hl
#define WR_HL qd_l_native_wr_hl
)";

// QD_COUNT_NATIVE: every instruction's one TICK also counts it, for the
// benchmarks' share of native instructions; the generated text is the same.
const char PRELUDE_COUNT[] = R"(uint64_t *qd_native_insns;
#undef TICK
#define TICK ++*qd_native_insns, *qd_tp =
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

void append_helpers(StrBuf *b)
{
    size_t n;
    const NativeHelper *h = native_helpers(&n);
    strbuf_printf(b, "%s", PRELUDE_HELPERS_START);
    append_text(b, qd_native_abi_h_text);
    resume_numbering(b);
    for (size_t i = 0; i < n; i++)
        strbuf_printf(b, "static __typeof__(%s) *qd_l_%s;\n", h[i].name, h[i].name);
    strbuf_printf(b, "static void qd_bind_helpers(void)\n{\n");
    for (size_t i = 0; i < n; i++)
        strbuf_printf(b, "    qd_l_%s = (__typeof__(qd_l_%s))qd_helpers[%zu].fn;\n", h[i].name, h[i].name, i);
    strbuf_printf(b, "}\n");
    for (size_t i = 0; i < n; i++)
        strbuf_printf(b, "#define %s qd_l_%s\n", h[i].name, h[i].name);
    strbuf_printf(b, "%s", PRELUDE_HELPERS_END);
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
    append_helpers(&b);
    if (nat.count_insns)
        append_text(&b, PRELUDE_COUNT);
    return b.data;
}

// In binding order.
const Binding *bindings(size_t *count)
{
    size_t helper_count;
    static const Binding table[] = {
        {"qd_gb", &gb},
        {"qd_trace_enabled", &trace_enabled},
        {"qd_helpers", const_cast<NativeHelper *>(native_helpers(&helper_count))},
        {"qd_native_tick", &native_tick},
        {"qd_mem_read", host_fn(reinterpret_cast<void (*)(void)>(&native_mem_read))},
        {"qd_mem_write", host_fn(reinterpret_cast<void (*)(void)>(&native_mem_write))},
        {"qd_gb_clock", &gb_clock},
        {"qd_gb_tick", host_fn(reinterpret_cast<void (*)(void)>(&gb_tick))},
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

// Read on the main thread, before any worker starts.
void read_env(void)
{
    if (nat.env_read)
        return;
    nat.env_read = true;
    nat.dump_path = getenv("QD_GEN_DUMP");
    nat.perf_map = getenv("QD_PERF_MAP") != nullptr;
    nat.count_insns = getenv("QD_COUNT_NATIVE") != nullptr;
    const char *frame = getenv("QD_NATIVE_FRAME");
    nat.install_frame = frame && *frame ? std::max(atol(frame), 0L) : -1;
}

// QD_GEN_DUMP=path writes the exact compiled source, so a person can read it
// and TinyCC's line numbers point into that file.
void dump_source(const char *source, size_t len)
{
    if (!nat.dump_path || !*nat.dump_path)
        return;
    FILE *f = os_fopen(nat.dump_path, "wb");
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
// the generated functions by name; each batch of learned code adds its own.
// Each symbol's size runs to the next one, so the static helpers count
// towards the global symbol before them.
void write_perf_map(TCCState *s)
{
    if (!nat.perf_map)
        return;
    std::vector<std::pair<uintptr_t, const char *>> syms;
    tcc_list_symbols(s, &syms, collect_symbol);
    std::sort(syms.begin(), syms.end());
    char path[64];
    snprintf(path, sizeof path, "/tmp/perf-%d.map", (int)getpid());
    FILE *f = os_fopen(path, nat.perf_map_written ? "ab" : "wb");
    nat.perf_map_written = true;
    for (size_t i = 0; f && i + 1 < syms.size(); i++)
        fprintf(f, "%lx %lx %s\n", (unsigned long)syms[i].first, (unsigned long)(syms[i + 1].first - syms[i].first),
                syms[i].second);
    if (f)
        fclose(f);
}

bool code_memory_map(CodeMemory *m, int bytes)
{
    return os_code_map(m, (size_t)bytes, reinterpret_cast<const void *>(&native_irq));
}

void code_memory_unmap(CodeMemory *m)
{
    os_code_unmap(m);
}

void code_free(Code *c)
{
    if (c->tcc)
        tcc_delete(c->tcc);
    code_memory_unmap(&c->memory);
    free(c->tcc_functions);
    optimise_free(&c->optimised);
    free(c->entries);
    *c = {};
}

// One entry per label, in the generator's order (a function's own start
// before every copy of the same address elsewhere): the optimised function
// where there is one, else TinyCC's.
bool make_entries(const GenOutput *gen, Code *c)
{
    const GenFn *opt = c->optimised.functions;
    c->entries = static_cast<GenEntry *>(malloc((gen->label_count ? gen->label_count : 1) * sizeof(GenEntry)));
    if (!c->entries)
        return false;
    for (size_t i = 0; i < gen->label_count; i++) {
        const uint32_t f = gen->labels[i].function;
        const GenFn fn = opt && opt[f] ? opt[f] : c->tcc_functions ? c->tcc_functions[f] : nullptr;
        if (!fn) {
            free(c->entries);
            c->entries = nullptr;
            return false;
        }
        c->entries[i] = GenEntry{gen->labels[i].bank, gen->labels[i].addr, fn};
    }
    c->entry_count = gen->label_count;
    return true;
}

bool reserve_batch(void)
{
    if (nat.batch_count < nat.batch_cap)
        return true;
    const size_t cap = nat.batch_cap ? nat.batch_cap * 2 : 16;
    Code *grown = static_cast<Code *>(realloc(nat.batches, cap * sizeof(Code)));
    if (!grown)
        return false;
    nat.batches = grown;
    nat.batch_cap = cap;
    return true;
}

bool relocate(TCCState *s, CodeMemory *m)
{
    const int bytes = tcc_relocate(s, nullptr);
    if (bytes < 0 || !code_memory_map(m, bytes))
        return false;
    if (tcc_relocate(s, m->at) < 0) {
        code_memory_unmap(m);
        return false;
    }
    return true;
}

// The source of the functions that `skip` (when given) has none for.
TCCState *compile_source(const char *prelude, const GenOutput *gen, const GenFn *skip, CodeMemory *memory, bool dump)
{
    const size_t plen = strlen(prelude);
    char *source = static_cast<char *>(malloc(plen + gen->text_len + 1));
    if (!source)
        return nullptr;
    memcpy(source, prelude, plen);
    size_t len = plen;
    if (!skip) {
        memcpy(source + len, gen->text, gen->text_len);
        len += gen->text_len;
    } else {
        for (uint32_t i = 0; i < gen->function_count; i++) {
            if (skip[i])
                continue;
            memcpy(source + len, gen->text + gen->functions[i].text_offset, gen->functions[i].text_length);
            len += gen->functions[i].text_length;
        }
    }
    source[len] = '\0';
    if (dump)
        dump_source(source, len);

    TCCState *s = tcc_new();
    if (!s) {
        free(source);
        return nullptr;
    }
    tcc_set_error_func(s, nullptr, tcc_message);
    tcc_set_options(s, "-nostdlib -nostdinc");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    const bool compiled = tcc_compile_string(s, source) == 0;
    if (!compiled)
        nat.tcc_failed = true;
    const bool ok = compiled && relocate(s, memory);
    free(source);
    if (!ok) {
        tcc_delete(s);
        return nullptr;
    }
    return s;
}

bool bind_host(TCCState *s)
{
    size_t count;
    const Binding *b = bindings(&count);
    for (size_t i = 0; i < count; i++) {
        void *sym = tcc_get_symbol(s, b[i].name);
        if (!sym) {
            fprintf(stderr, "recompiler: missing binding %s\n", b[i].name);
            return false;
        }
        memcpy(sym, &b[i].host, sizeof(void *));
    }
    if (nat.count_insns) {
        void *sym = tcc_get_symbol(s, "qd_native_insns");
        if (!sym) {
            fprintf(stderr, "recompiler: missing binding %s\n", "qd_native_insns");
            return false;
        }
        uint64_t *counter = &native_insns;
        memcpy(sym, &counter, sizeof counter);
    }
    return true;
}

// Copies the bound pointers into the code's local ones.
bool bind_local(TCCState *s)
{
    void *sym = tcc_get_symbol(s, "qd_bind_local");
    if (!sym)
        return false;
    void (*bind)(void);
    memcpy(&bind, &sym, sizeof bind);
    bind();
    return true;
}

bool layout_matches(TCCState *s)
{
    void *sym = tcc_get_symbol(s, "qd_layout");
    if (!sym)
        return false;
    size_t (*probe)(int);
    memcpy(&probe, &sym, sizeof probe);
    return native_layout_matches(probe);
}

GenFn *tcc_functions(TCCState *s, const GenOutput *gen, const GenFn *skip)
{
    GenFn *fns = static_cast<GenFn *>(calloc(gen->function_count ? gen->function_count : 1, sizeof(GenFn)));
    if (!fns)
        return nullptr;
    for (uint32_t i = 0; i < gen->function_count; i++) {
        if (skip && skip[i])
            continue;
        char name[16];
        native_fn_name(name, gen->functions[i].bank, gen->functions[i].addr);
        void *sym = tcc_get_symbol(s, name);
        if (!sym) {
            free(fns);
            return nullptr;
        }
        memcpy(&fns[i], &sym, sizeof(GenFn));
    }
    return fns;
}

// Compiles, binds, checks the layout and finds every label: TinyCC's part of
// `out`, the functions that its optimised part (if any) lacks. Touches
// nothing the game changes (the bindings only take addresses), so it may run
// beside the game. QD_GEN_DUMP shows the start-up code (`dump`), not the
// batches.
bool build_code(const char *prelude, const GenOutput *gen, Code *out, bool dump)
{
    const GenFn *skip = out->optimised.functions;
    out->tcc = compile_source(prelude, gen, skip, &out->memory, dump);
    if (!out->tcc || !bind_host(out->tcc) || !bind_local(out->tcc) || !layout_matches(out->tcc) ||
        !(out->tcc_functions = tcc_functions(out->tcc, gen, skip)) || !make_entries(gen, out)) {
        code_free(out);
        return false;
    }
    write_perf_map(out->tcc);
    return true;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Set when the program ends while the worker runs: it leaves its work at the
// next step instead of compiling for nobody (TinyCC itself cannot be
// stopped midway).
std::atomic<bool> cancel_work;
bool work_dropped; // by whoever runs the work, for itself

bool cancelled(void)
{
    if (!cancel_work.load(std::memory_order_relaxed))
        return false;
    work_dropped = true;
    return true;
}

// Where compile_image may take the code from besides TinyCC.
enum Tier {
    TIER_TINYCC,    // TinyCC only
    TIER_CACHED,    // the optimised code when the cache holds it
    TIER_OPTIMISED, // the optimised code, built now when the cache lacks it
};

// The optimising tier's mode for this run: off while native instructions
// are counted, which only TinyCC's prelude does.
OptimiseMode tier_mode(long *frame)
{
    read_env();
    return nat.count_insns ? OPTIMISE_OFF : optimise_mode(frame);
}

// The start-up pipeline for one image, with its timing line. The clock is
// the standard one, not SDL's: the worker calls nothing of SDL's, which the
// game's thread initialises and shuts down meanwhile. `keep` (when given)
// receives the generated units after a success; `*optimised` tells that the
// code is the optimising tier's.
bool compile_image(const uint8_t *rom, size_t rom_size, const char *prelude, const GenRoots *roots, Tier tier,
                   Code *out, GenOutput *keep, bool *optimised)
{
    *out = {};
    *optimised = false;
    const Clock::time_point start = Clock::now();
    GenOutput gen;
    if (!recomp_generate_roots(rom, rom_size, game_rom_profile(), roots, &gen))
        return false;
    const double analysis = seconds(start, Clock::now());
    if (cancelled()) {
        gen_output_free(&gen);
        return false;
    }
    if (tier != TIER_TINYCC)
        *optimised = optimise_load_cached(rom, rom_size, &gen, &out->optimised) ||
                     (tier == TIER_OPTIMISED && optimise_build(rom, rom_size, &gen, &out->optimised));
    bool ok;
    if (*optimised && optimise_complete(&out->optimised)) {
        ok = make_entries(&gen, out);
        if (!ok)
            code_free(out);
    } else {
        const Clock::time_point compiling = Clock::now();
        ok = !cancelled() && build_code(prelude, &gen, out, true);
        if (ok) {
            const double compile = seconds(compiling, Clock::now());
            fprintf(stderr,
                    "recompiled %zu instructions into %u functions in %.2f s (analysis %.2f s, compile %.2f s)\n",
                    gen.insn_count, gen.function_count, analysis + compile, analysis, compile);
        } else {
            code_free(out);
        }
    }
    if (!ok)
        *optimised = false;
    if (ok && keep)
        *keep = gen;
    else
        gen_output_free(&gen);
    return ok;
}

// The start-up compilation takes the learned entries as known ones (so the
// optimising tier's code and its cache key include them). Should the code
// not build with them, it is built without: a cache never stops the game
// from running natively. *dropped tells that the entries were to blame (the
// code built without them, or TinyCC failed and cannot try again), so that
// they are not kept.
bool compile_start(const uint8_t *rom, size_t rom_size, const char *prelude, Tier tier, Code *out, GenOutput *keep,
                   bool *optimised, bool *dropped)
{
    GenRoots roots{};
    roots.known = learn_loaded(&roots.known_count);
    *dropped = false;
    if (compile_image(rom, rom_size, prelude, &roots, tier, out, keep, optimised))
        return true;
    if (!roots.known_count || cancelled())
        return false;
    if (nat.tcc_failed) {
        fputs("note: the learned code entries do not compile - the next start goes without them\n", stderr);
        *dropped = true;
        return false;
    }
    fputs("note: the learned code entries do not compile - compiling without them\n", stderr);
    *dropped = compile_image(rom, rom_size, prelude, nullptr, tier, out, keep, optimised);
    return *dropped;
}

// All installed entries in one list for the dispatcher, the start-up code's
// first; each batch's are appended. The dispatcher takes the instruction
// lengths from the image the code was translated from: by now cheats or the
// start stage may have patched gb.rom.
void register_entries(GenEntry *entries, size_t count, const uint8_t *image, size_t image_size)
{
    dispatch_set_code_from(entries, count, image, image_size);
    free(nat.entries);
    nat.entries = entries;
    nat.entry_count = count;
}

void install(Code *c, const uint8_t *image, size_t image_size)
{
    nat.code = *c;
    nat.code.entries = nullptr;
    register_entries(c->entries, c->entry_count, image, image_size);
    learn_covered(nat.entries, nat.entry_count);
    *c = {};
}

// A batch of learned code joins the installed code; the run loop's next
// rebuild makes it reachable. Nothing installed before is touched: a native
// function may be running while this is called from the frame hook.
void install_batch(Code *c)
{
    if (!c->tcc)
        return; // every function was covered meanwhile
    const size_t count = nat.entry_count + c->entry_count;
    GenEntry *merged = static_cast<GenEntry *>(malloc(count * sizeof(GenEntry)));
    if (!merged || !reserve_batch()) {
        free(merged);
        code_free(c);
        return;
    }
    memcpy(merged, nat.entries, nat.entry_count * sizeof(GenEntry));
    memcpy(merged + nat.entry_count, c->entries, c->entry_count * sizeof(GenEntry));
    register_entries(merged, count, nat.image, nat.image_size);
    learn_covered(c->entries, c->entry_count);
    free(c->entries);
    c->entries = nullptr;
    nat.batches[nat.batch_count++] = *c;
    *c = {};
    dispatch_request_rebuild();
}

// The optimised start-up code takes the place of TinyCC's: its entries
// first, then every batch's as they were, so nothing learned is lost. The
// code it replaces may still be running (the frame hook installs from
// inside it) and stays until the run loop has rebuilt its table.
bool install_optimised(Code *c)
{
    const size_t learned = nat.entry_count - nat.code.entry_count;
    const size_t count = c->entry_count + learned;
    GenEntry *merged = static_cast<GenEntry *>(malloc((count ? count : 1) * sizeof(GenEntry)));
    if (!merged)
        return false;
    memcpy(merged, c->entries, c->entry_count * sizeof(GenEntry));
    memcpy(merged + c->entry_count, nat.entries + nat.code.entry_count, learned * sizeof(GenEntry));
    code_free(&nat.retired);
    nat.retired = nat.code;
    nat.retiring = true;
    free(c->entries);
    c->entries = nullptr;
    nat.code = *c;
    *c = {};
    register_entries(merged, count, nat.image, nat.image_size);
    dispatch_request_rebuild();
    return true;
}

// After TinyCC's start-up code is in place, unless the tier is off: the
// optimiser builds from the same units (taken over here) and nat.image.
void optimise_after(GenOutput *gen)
{
    const OptimiseMode mode = tier_mode(nullptr);
    if (mode != OPTIMISE_BACKGROUND && mode != OPTIMISE_AT_FRAME) {
        gen_output_free(gen);
        return;
    }
    optimise_start(nat.image, nat.image_size, gen);
}

// Swaps the optimised code in once it is there (at its frame, when one is
// set), and frees the code it replaced once the table no longer names it:
// the run loop rebuilds it between two functions, so none of the old ones
// runs after that.
void optimise_poll(void)
{
    if (nat.retiring && !dispatch_dirty) {
        code_free(&nat.retired);
        nat.retiring = false;
    }
    if (!optimise_running())
        return;
    long frame = 0;
    const bool at_frame = tier_mode(&frame) == OPTIMISE_AT_FRAME;
    if (at_frame && gb.frame_count < (uint64_t)frame)
        return;
    Code c{};
    GenOutput gen;
    if (!optimise_take(at_frame, &c.optimised, &gen))
        return;
    // the largest functions stay TinyCC's
    const bool borrowed = !optimise_complete(&c.optimised);
    if (borrowed) {
        c.tcc = nat.code.tcc;
        c.memory = nat.code.memory;
        c.tcc_functions = nat.code.tcc_functions;
    }
    if (make_entries(&gen, &c) && install_optimised(&c)) {
        if (borrowed) {
            nat.retired.tcc = nullptr; // now the optimised code's
            nat.retired.memory = {};
            nat.retired.tcc_functions = nullptr;
        }
    } else {
        if (borrowed) {
            c.tcc = nullptr; // still the installed code's
            c.memory = {};
            c.tcc_functions = nullptr;
        }
        code_free(&c);
    }
    gen_output_free(&gen);
}

const char FAILED_NOTE[] = "note: recompilation failed - running on the interpreter\n";

// Work for the recompiler's thread beside the game: first the start-up
// compilation, then batches of learned entries, one at a time. The worker
// owns everything below until `done`; the main thread installs the result at
// a frame, between two instructions (both paths are exact, so the moment
// changes no output).
enum JobKind : uint8_t { JOB_START, JOB_BATCH };

struct Job {
    bool active; // main thread: started and not yet finished with
    JobKind kind;
    SDL_Thread *thread;
    std::atomic<bool> done;
    const uint8_t *rom;       // nat.image
    size_t rom_size;
    const char *prelude;
    long install_frame; // > 0: exactly at this frame, waiting if needed
    int game_cpu;       // where the main thread ran when it started the job, or -1
    RomLocation *all;   // a batch's roots, owned by the job
    size_t all_count;
    RomLocation *fresh; // those of them that are new
    size_t fresh_count;
    const uint8_t *covered; // learn_covered_map(), unchanged while the job runs
    Tier tier;              // the start-up code's
    bool ok;
    bool dropped_learned; // the start-up code was built without the learned entries
    bool optimised;       // the start-up code is the optimising tier's, from the cache
    Code code;
    GenOutput gen; // the units the start-up code was compiled from
    size_t insns; // a batch's instructions, shared ones counted in each function
    double seconds;
} job;

// The fresh roots that neither installed code nor the functions of `gen`
// cover, as a new array (null when there are none).
RomLocation *uncovered_fresh(const GenOutput *gen, size_t *count)
{
    *count = 0;
    uint8_t *written = static_cast<uint8_t *>(calloc(job.rom_size ? job.rom_size : 1, 1));
    RomLocation *left = static_cast<RomLocation *>(malloc(job.fresh_count * sizeof(RomLocation)));
    if (written && left) {
        for (size_t i = 0; i < gen->label_count; i++)
            written[rom_offset(gen->labels[i].bank, gen->labels[i].addr)] = 1;
        for (size_t i = 0; i < job.fresh_count; i++) {
            const size_t off = rom_offset(job.fresh[i].bank, job.fresh[i].addr);
            if (off < job.rom_size && !job.covered[off] && !written[off])
                left[(*count)++] = job.fresh[i];
        }
    }
    free(written);
    if (!*count) {
        free(left);
        left = nullptr;
    }
    return left;
}

// A batch: the discovery of the next start, with every root learned so far;
// only functions whose start has no native code yet are written and
// compiled. A fresh root that the walk took into such a function without
// writing it (the walks' order differs from the installed code's) is made a
// function start in a second pass, or it would stay interpreted.
bool compile_batch(void)
{
    const Clock::time_point start = Clock::now();
    GenRoots roots{job.all, job.all_count, nullptr, 0, job.covered};
    GenOutput gen;
    if (!recomp_generate_roots(job.rom, job.rom_size, game_rom_profile(), &roots, &gen))
        return false;
    size_t left_count;
    RomLocation *left = uncovered_fresh(&gen, &left_count);
    if (left) {
        gen_output_free(&gen);
        roots.forced = left;
        roots.forced_count = left_count;
        const bool formed = recomp_generate_roots(job.rom, job.rom_size, game_rom_profile(), &roots, &gen);
        free(left);
        if (!formed)
            return false;
    }
    bool ok = true;
    if (gen.function_count && !cancelled())
        ok = build_code(job.prelude, &gen, &job.code, false);
    job.insns = gen.label_count;
    job.seconds = seconds(start, Clock::now());
    gen_output_free(&gen);
    return ok;
}

int job_main(void *)
{
    work_dropped = false;
    os_background_thread(job.game_cpu);
    if (job.kind == JOB_START) {
        job.ok = compile_start(job.rom, job.rom_size, job.prelude, job.tier, &job.code, &job.gen, &job.optimised,
                               &job.dropped_learned);
        if (!job.ok && !work_dropped)
            fputs(FAILED_NOTE, stderr);
    } else {
        job.ok = compile_batch();
    }
    job.done.store(true, std::memory_order_release);
    return 0;
}

void free_roots(void)
{
    free(job.all);
    free(job.fresh);
    job.all = job.fresh = nullptr;
    job.all_count = job.fresh_count = 0;
}

// Waits for the job and installs its code when `use`. Main thread.
void job_finish(bool use)
{
    if (!job.active)
        return;
    SDL_WaitThread(job.thread, nullptr);
    job.thread = nullptr;
    job.active = false;
    if (job.kind == JOB_START) {
        if (job.dropped_learned) {
            size_t n;
            const RomLocation *loaded = learn_loaded(&n);
            learn_batch_failed(loaded, n);
        }
        if (job.ok && use) {
            install(&job.code, job.rom, job.rom_size);
            dispatch_request_rebuild(); // the run loop builds the table at its next turn
            if (!job.optimised)
                optimise_after(&job.gen);
        }
    } else if (!job.ok) {
        learn_batch_failed(job.fresh, job.fresh_count);
    } else if (use) {
        nat.learned_batches++;
        nat.learned_insns += job.insns;
        nat.learned_seconds += job.seconds;
        install_batch(&job.code);
    }
    code_free(&job.code);
    gen_output_free(&job.gen);
    free_roots();
    job.done.store(false, std::memory_order_relaxed);
}

// Ends the job without using its work.
void job_stop(void)
{
    cancel_work.store(true, std::memory_order_relaxed);
    job_finish(false);
    cancel_work.store(false, std::memory_order_relaxed);
}

bool job_start(JobKind kind, long install_frame, Tier tier)
{
    job.kind = kind;
    job.tier = tier;
    job.rom = nat.image;
    job.rom_size = nat.image_size;
    job.prelude = native_prelude();
    job.install_frame = install_frame;
    job.game_cpu = os_current_cpu();
    job.ok = false;
    job.dropped_learned = false;
    job.optimised = false;
    job.code = {};
    job.gen = {};
    job.insns = 0;
    job.seconds = 0;
    job.thread = SDL_CreateThread(job_main, "recompiler", nullptr);
    if (!job.thread)
        return false;
    job.active = true;
    return true;
}

// The roots learned since the last batch go to the worker; false when there
// are none (or no thread could be started, and they wait for the next try).
bool batch_start(long install_frame)
{
    if (!learn_take_batch(&job.all, &job.all_count, &job.fresh, &job.fresh_count))
        return false;
    job.covered = learn_covered_map();
    if (job_start(JOB_BATCH, install_frame, TIER_TINYCC))
        return true;
    learn_batch_failed(job.fresh, job.fresh_count);
    free_roots();
    return false;
}

// With a fixed frame for the start-up code (a test aid, the fallback log, a
// trace) the batches come at fixed frames too, so that every such run is
// the same: batches at every LEARN_FIXED_EVERY frames unless QD_LEARN_EVERY
// says otherwise.
constexpr long LEARN_FIXED_EVERY = 30;
// Otherwise a batch starts when the last one was installed this many frames
// ago: the roots found meanwhile are compiled together.
constexpr uint64_t LEARN_GAP_FRAMES = 30;

void learn_poll(uint64_t frame)
{
    if (job.active || !nat.learning || !nat.entries || nat.tcc_failed || !learn_pending())
        return;
    if (nat.learn_every > 0) {
        if (frame % (uint64_t)nat.learn_every == 0)
            batch_start((long)frame + nat.learn_every);
    } else if (frame >= nat.next_batch_frame && batch_start(-1)) {
        nat.next_batch_frame = UINT64_MAX; // until this one is installed
    }
}

void print_share(const char *what, uint64_t native, uint64_t all)
{
    fprintf(stderr, "native instructions%s: %llu of %llu (%.2f %%)\n", what, (unsigned long long)native,
            (unsigned long long)all, all ? 100.0 * (double)native / (double)all : 0.0);
}

// The interpreter's own count takes interrupt entries for instructions; the
// fallback log's loop counts exactly, and tells ROM from RAM.
void print_counts(void)
{
    if (!opt.fallback_log) {
        print_share("", native_insns, native_insns + interp_count);
        return;
    }
    const uint64_t rom = native_insns + fallback_log_hits();
    print_share("", native_insns, rom + interp_ram_count);
    print_share(" (ROM code)", native_insns, rom);
}

bool copy_image(void)
{
    nat.image = static_cast<uint8_t *>(malloc(gb.rom_size ? gb.rom_size : 1));
    if (!nat.image)
        return false;
    memcpy(nat.image, gb.rom, gb.rom_size);
    nat.image_size = gb.rom_size;
    return true;
}

} // namespace

bool native_layout_matches(size_t (*probe)(int))
{
    for (int i = 0; i < QD_LAYOUT_COUNT; i++) {
        size_t code = probe(i), host = host_layout(i);
        if (code != host) {
            fprintf(stderr, "recompiler: struct layout mismatch (%d: %zu vs %zu)\n", i, code, host);
            return false;
        }
    }
    return true;
}

const char *native_prelude(void)
{
    read_env();
    if (!nat.prelude)
        nat.prelude = native_prelude_build();
    return nat.prelude ? nat.prelude : "";
}

bool native_install(const char *prelude, const GenOutput *gen)
{
    native_discard();
    read_env();
    Code c{};
    if (!build_code(prelude, gen, &c, true))
        return false;
    install(&c, gb.rom, gb.rom_size);
    return true;
}

void native_discard(void)
{
    job_stop();
    optimise_stop(); // before nat.image goes, which it builds from
    if (nat.entries)
        dispatch_set_code(nullptr, 0);
    code_free(&nat.code);
    code_free(&nat.retired);
    nat.retiring = false;
    for (size_t i = 0; i < nat.batch_count; i++)
        code_free(&nat.batches[i]);
    free(nat.batches);
    free(nat.entries);
    free(nat.image);
    nat.batches = nullptr;
    nat.batch_count = nat.batch_cap = 0;
    nat.entries = nullptr;
    nat.entry_count = 0;
    nat.image = nullptr;
    nat.image_size = 0;
    nat.learning = false;
    nat.shut = false;
    nat.learned_batches = 0;
    nat.learned_insns = 0;
    nat.learned_seconds = 0;
    learn_end();
}

bool native_compile(void)
{
    native_discard();
    read_env();
    Code c;
    bool optimised;
    if (!compile_image(gb.rom, gb.rom_size, native_prelude(), nullptr, TIER_TINYCC, &c, nullptr, &optimised))
        return false;
    install(&c, gb.rom, gb.rom_size);
    return true;
}

void native_start(void)
{
    native_discard();
    read_env();
    native_prelude();
    const OptimiseMode mode = tier_mode(nullptr);
    // The fallback log lists what ran interpreted, and a trace is compared
    // line by line with other runs: both need to know when the code took
    // over, from the first instruction unless a frame is given. Waiting for
    // the optimised code means the same.
    long frame = nat.install_frame;
    if (mode == OPTIMISE_WAIT || (frame < 0 && (opt.fallback_log || getenv("QD_TRACE"))))
        frame = 0;
    // A frame for the optimised code comes after TinyCC's.
    const Tier tier = mode == OPTIMISE_WAIT ? TIER_OPTIMISED : mode == OPTIMISE_BACKGROUND ? TIER_CACHED : TIER_TINYCC;
    // The worker compiles a copy of the image as loaded: the start stage and
    // cheats patch gb.rom before the game starts.
    if (!copy_image()) {
        if (!native_compile())
            fputs(FAILED_NOTE, stderr);
        return;
    }
    nat.learning = learn_begin(nat.image, nat.image_size);
    nat.learn_every = learn_every() > 0 ? learn_every() : frame >= 0 ? LEARN_FIXED_EVERY : -1;
    nat.next_batch_frame = 0;
    if (frame != 0 && job_start(JOB_START, frame, tier))
        return;
    Code c;
    GenOutput gen{};
    bool optimised, dropped;
    const bool ok = compile_start(nat.image, nat.image_size, nat.prelude, tier, &c, &gen, &optimised, &dropped);
    if (dropped) {
        size_t n;
        const RomLocation *loaded = learn_loaded(&n);
        learn_batch_failed(loaded, n);
    }
    if (!ok) {
        fputs(FAILED_NOTE, stderr);
        return;
    }
    install(&c, nat.image, nat.image_size);
    if (!optimised)
        optimise_after(&gen);
    gen_output_free(&gen);
}

void native_poll(void)
{
    if (nat.shut)
        return;
    const uint64_t frame = gb.frame_count;
    if (job.active && (job.install_frame > 0 ? frame >= (uint64_t)job.install_frame
                                             : job.done.load(std::memory_order_acquire))) {
        const bool batch = job.kind == JOB_BATCH;
        job_finish(true);
        if (batch)
            nat.next_batch_frame = frame + LEARN_GAP_FRAMES;
    }
    learn_poll(frame);
    learn_frame(frame);
    optimise_poll();
}

void native_shutdown(void)
{
    if (nat.shut)
        return;
    nat.shut = true;
    read_env();
    job_stop();
    optimise_stop(); // its compilers end with the program
    if (nat.learning) {
        learn_save();
        if (learn_noted() && getenv("QD_DEBUG")) {
            const char *path = learn_path();
            fprintf(stderr, "recompiler: learned %zu code entries (%u batches, %zu instructions in %.2f s) -> %s\n",
                    learn_noted(), nat.learned_batches, nat.learned_insns, nat.learned_seconds,
                    path ? path : "no cache folder");
        }
    }
    if (nat.count_insns)
        print_counts();
}
