/* The optimising tier's prelude: compiled by the system's C compiler (gcc or
 * clang, so GNU C) ahead of each unit of generated functions, the same text
 * TinyCC compiles. Where the TinyCC prelude calls the host for the
 * instruction helpers, TICK, the interrupt check and the memory paths, this
 * one has them inline, with the same steps in the same order: the
 * interpreter's fast paths for ROM, work RAM and high RAM, and the host's own
 * functions wherever those call them.
 *
 * The clock's deferred cycles and limit, and the pending tick, live in locals
 * of each generated function (its QdState), so that the check before every
 * instruction is an addition and a comparison in registers; they are written
 * back before the host is called or the function returns, and read again
 * after the host was called. The machine's registers stay in gb: in locals
 * too, they would have to meet at every label, each one an entry of the
 * switch (measured: more instructions, not fewer).
 *
 * Beside this file the build writes gb.h, layout_probe.h and cpu_ops.h, the
 * last with every helper given the state as its first parameter (a helper
 * f(...) becomes qd_f_f(qd_s, ...) and a macro f(...) calls it), so that its
 * memory accesses reach the locals too. The host's objects are reached by
 * name: the program exports them to the shared object (optimise.dynlist).
 * Each unit defines QD_UNIT (its number) before this text. */
#ifndef OPTIMISE_PRELUDE_H
#define OPTIMISE_PRELUDE_H

typedef unsigned char uint8_t;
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
#define offsetof(type, member) __builtin_offsetof(type, member)
#define QD_FREESTANDING 1

#include "gb.h"
#include "layout_probe.h"

/* The host's side (native_check.cpp, native_host.h, the mods layer). */
extern int native_tick;
extern bool mods_hook_active;
__attribute__((cold)) int native_irq_due(uint16_t at);
__attribute__((cold)) int native_irqb_due(uint16_t at, unsigned bank);
void native_halt(void);
void native_stop(void);

#define QD_INLINE static inline __attribute__((always_inline))
#define QD_LIKELY(x) __builtin_expect(!!(x), 1)

typedef struct QdState {
    int d; /* gb_clock.deferred */
    int l; /* gb_clock.limit */
    int t; /* native_tick: the last instruction's cycles, not yet counted */
} QdState;

#define QD_STATE_IN {gb_clock.deferred, gb_clock.limit, 0}

QD_INLINE void qd_out(QdState *s)
{
    gb_clock.deferred = s->d;
}

QD_INLINE void qd_in(QdState *s)
{
    s->d = gb_clock.deferred;
    s->l = gb_clock.limit;
}

/* interp_read, interp_write and interp_ram_pair (cpu/interp_inline.h). The
 * ranges are apart, so their order is free: work RAM (stack and variables)
 * is the likeliest, and is laid out on the straight path. Within a range
 * the offset is the address's low bits. */
QD_INLINE uint8_t qd_read(QdState *s, uint16_t addr)
{
    uint8_t v;
    if (QD_LIKELY(!trace_enabled && MEM_IN_WRAM(addr)))
        return gb.wram[addr & 0x1FFF];
    if (addr < 0x8000)
        return mem_read_rom(addr);
    if (!trace_enabled && MEM_IN_HRAM(addr))
        return gb.hram[addr & 0x7F];
    qd_out(s);
    v = mem_read(addr);
    qd_in(s);
    return v;
}

QD_INLINE void qd_write(QdState *s, uint16_t addr, uint8_t v)
{
    if (!trace_enabled) {
        if (QD_LIKELY(MEM_IN_WRAM(addr) && !mods_hook_active)) {
            gb.wram[addr & 0x1FFF] = v;
            return;
        }
        if (MEM_IN_HRAM(addr)) {
            gb.hram[addr & 0x7F] = v;
            return;
        }
    }
    qd_out(s);
    mem_write(addr, v);
    qd_in(s);
}

QD_INLINE uint8_t *qd_ram_pair(uint16_t addr, bool write)
{
    if (trace_enabled)
        return NULL;
    if (QD_LIKELY(addr >= 0xC000 && addr < 0xDFFF))
        return write && mods_hook_active ? NULL : gb.wram + (addr - 0xC000);
    if (addr >= 0xFF80 && addr < 0xFFFE)
        return gb.hram + (addr - 0xFF80);
    return NULL;
}

#define RAM_PAIR qd_ram_pair
#define mem_read(a) qd_read(qd_s, a)
#define mem_write(a, v) qd_write(qd_s, a, v)
/* The compilers judge push16 and pop16 too large to inline everywhere; a
 * call costs more than their fast paths and keeps the state in memory. */
#define inline inline __attribute__((always_inline))
#include "cpu_ops.h"
#undef inline

/* native_irq, native_irqb and native_quiet (native_check.cpp): the tick of
 * the instruction before is counted, and the host looks further only when
 * the clock reaches the limit. */
QD_INLINE int qd_irq(QdState *s, uint16_t at)
{
    int r;
    if (QD_LIKELY((s->d += s->t) < s->l))
        return 0;
    qd_out(s);
    native_tick = s->t;
    r = native_irq_due(at);
    qd_in(s);
    return r;
}

QD_INLINE int qd_irqb(QdState *s, uint16_t at, unsigned bank)
{
    int r;
    if (QD_LIKELY((s->d += s->t) < s->l))
        return 0;
    qd_out(s);
    native_tick = s->t;
    r = native_irqb_due(at, bank);
    qd_in(s);
    return r;
}

QD_INLINE int qd_quiet(QdState *s, int n)
{
    if (s->d + n >= s->l)
        return 0;
    s->d += n;
    return 1;
}

/* HALT and STOP count their own tick (native_check.cpp). */
QD_INLINE void qd_halt(QdState *s, bool stop)
{
    qd_out(s);
    native_tick = s->t;
    s->t = 0;
    if (stop)
        native_stop();
    else
        native_halt();
    qd_in(s);
}

/* The generated code's own names, as the TinyCC prelude defines them. A
 * function leaves through EXIT with the tick for the run loop to count, or
 * after the host's check said so, which has already written everything. */
#undef TICK
#define TICK(n) (qd_s->t = (n))
#undef IRQ
#define IRQ(at) if (qd_irq(qd_s, at)) return
#undef IRQB
#define IRQB(at, bank) if (qd_irqb(qd_s, at, bank)) return
#undef EXIT
#define EXIT(target) do { R.pc = (uint16_t)(target); qd_out(qd_s); native_tick = qd_s->t; return; } while (0)
#define QUIET(n) (q = qd_quiet(qd_s, n))
#define RD_HL() RD(HL)
#define WR_HL(v) WR(HL, v)
#undef ATTENTION
#define ATTENTION() (gb_clock.limit = 0, qd_s->l = 0)
#define gb_halt() qd_halt(qd_s, false)
#define gb_stop() qd_halt(qd_s, true)
#define gb_illegal(pc) (qd_out(qd_s), gb_illegal(pc))

#define QD_CAT2(a, b) a##b
#define QD_CAT(a, b) QD_CAT2(a, b)
#define QD_LAYOUT_CASE(i, e)                                                                                           \
    case i:                                                                                                            \
        return e;

size_t QD_CAT(qd_layout_, QD_UNIT)(int i)
{
    switch (i) {
        QD_LAYOUT_ITEMS(QD_LAYOUT_CASE)
    }
    return 0;
}

/* Every generated function opens with its switch on R.pc, entered with the
 * state in memory: its locals start there. */
#define switch                                                                                                         \
    QdState qd_st = QD_STATE_IN, *const qd_s = &qd_st;                                                                \
    switch

#endif
