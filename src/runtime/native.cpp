// Runtime compilation: generated C + prelude -> TinyCC in memory -> bound to
// the host's gb and functions -> one GenEntry per label for the dispatcher.
#include "runtime/native.h"

#include <SDL.h>
#include <libtcc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/rom_profile.h"
#include "gb.h"
#include "runtime/native_prelude.h"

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

// In binding order.
const Binding *bindings(size_t *count)
{
    static const Binding table[] = {
        {"qd_gb", &gb},
        {"qd_trace_enabled", &trace_enabled},
        {"qd_mem_read", host_fn(reinterpret_cast<void (*)(void)>(&mem_read))},
        {"qd_mem_write", host_fn(reinterpret_cast<void (*)(void)>(&mem_write))},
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
    switch (i) {
    case 0: return sizeof(Gb);
    case 1: return offsetof(Gb, cpu);
    case 2: return offsetof(Gb, rom_bank);
    case 3: return offsetof(Gb, io);
    case 4: return offsetof(Gb, ie);
    case 5: return offsetof(Gb, cycles);
    case 6: return sizeof(Cpu);
    default: return 0;
    }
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

bool layout_matches(void)
{
    void *sym = tcc_get_symbol(nat.tcc, "qd_layout");
    if (!sym)
        return false;
    size_t (*probe)(int);
    memcpy(&probe, &sym, sizeof probe);
    for (int i = 0; i <= 6; i++) {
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
    if (!compile_source(prelude, gen) || !bind_host() || !layout_matches() || !register_functions(gen)) {
        release_state();
        return false;
    }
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
