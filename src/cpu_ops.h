/* SM83 instruction semantics shared by the interpreter and the recompiled
 * code. The opcode tables' C templates are written in terms of these names.
 * Like gb.h this text is also compiled by TinyCC as C: common subset only. */
#ifndef CPU_OPS_H
#define CPU_OPS_H

#ifndef GB_H
#include "gb.h"
#endif

#define FZ 0x80
#define FN 0x40
#define FH 0x20
#define FC 0x10

#define RD(a) mem_read((uint16_t)(a))
/* The address and the value (which may hold a read, as in WR(HL,
 * inc8(RD(HL)))) are settled in that order before the write. */
#define WR(a, v) do { uint16_t qd_wa_ = (uint16_t)(a); uint8_t qd_wv_ = (uint8_t)(v); mem_write(qd_wa_, qd_wv_); } while (0)
#define TICK(n) gb_tick(n)
/* The interpreter's instruction fetch: ROM and (untraced) work-RAM bytes
 * without the call, as mem_read reads them. */
#define FETCH(a) ((uint16_t)(a) < 0x8000 ? mem_read_rom((uint16_t)(a)) \
    : ((uint16_t)(a) >= 0xC000 && (uint16_t)(a) < 0xE000 && !trace_enabled) ? gb.wram[(uint16_t)(a) - 0xC000] \
    : mem_read((uint16_t)(a)))

#define AF ((uint16_t)((R.a << 8) | R.f))
#define BC ((uint16_t)((R.b << 8) | R.c))
#define DE ((uint16_t)((R.d << 8) | R.e))
#define HL ((uint16_t)((R.h << 8) | R.l))
#define SET_BC(v) do { uint16_t qd_v_ = (uint16_t)(v); R.b = (uint8_t)(qd_v_ >> 8); R.c = (uint8_t)qd_v_; } while (0)
#define SET_DE(v) do { uint16_t qd_v_ = (uint16_t)(v); R.d = (uint8_t)(qd_v_ >> 8); R.e = (uint8_t)qd_v_; } while (0)
#define SET_HL(v) do { uint16_t qd_v_ = (uint16_t)(v); R.h = (uint8_t)(qd_v_ >> 8); R.l = (uint8_t)qd_v_; } while (0)

/* Only generated code uses these: they leave the current native function. */
#define IRQ(at) do { if (irq_check(at)) return; } while (0)
#define IRQB(at, bank) do { if (gb.rom_bank != (unsigned)(bank)) { R.pc = (at); return; } IRQ(at); } while (0)
#define EXIT(target) do { R.pc = (uint16_t)(target); return; } while (0)

/* RAM_PAIR(addr, write), where the host defines it, points at the two bytes
 * at addr and addr + 1 when the two accesses would only read or write them
 * as plain memory, else is null. */
static inline void push16(uint16_t v)
{
    R.sp = (uint16_t)(R.sp - 2);
#ifdef RAM_PAIR
    {
        uint8_t *p = RAM_PAIR(R.sp, true);
        if (p) {
            p[1] = (uint8_t)(v >> 8);
            p[0] = (uint8_t)v;
            return;
        }
    }
#endif
    WR(R.sp + 1, v >> 8);
    WR(R.sp, v & 0xFF);
}

/* Two reads in one expression may run in either order: the low byte is read
 * first in a statement of its own. */
static inline uint16_t pop16(void)
{
    uint16_t lo, hi;
#ifdef RAM_PAIR
    {
        const uint8_t *p = RAM_PAIR(R.sp, false);
        if (p) {
            R.sp = (uint16_t)(R.sp + 2);
            return (uint16_t)(p[0] | (p[1] << 8));
        }
    }
#endif
    lo = RD(R.sp);
    hi = RD(R.sp + 1);
    R.sp = (uint16_t)(R.sp + 2);
    return (uint16_t)(lo | (hi << 8));
}

/* Runs before every instruction. True when an interrupt was taken and R.pc
 * now holds its vector. */
static inline bool irq_check(uint16_t pc)
{
    if (trace_enabled)
        trace_insn(pc);
    if (R.ei_delay) {
        /* the instruction after EI always runs first */
        R.ei_delay = 0;
        R.ime = 1;
        return false;
    }
    if (!R.ime)
        return false;
    {
        uint8_t pending = (uint8_t)(gb.ie & gb.io[IO_IF] & 0x1F);
        int b = 0;
        if (!pending)
            return false;
        while (!(pending & (1 << b)))
            b++;
        if (b == 2)
            gb_timer_request_taken();
        gb.io[IO_IF] = (uint8_t)(gb.io[IO_IF] & ~(1 << b));
        R.ime = 0;
        push16(pc);
        R.pc = (uint16_t)(0x40 + 8 * b);
        TICK(20);
    }
    return true;
}

/* The flags are computed without branches, which TinyCC compiles to far
 * less code: a carry out of bit n of x + y (or a borrow of x - y) is bit
 * n + 1 of x ^ y ^ result, and Z is a comparison's 0 or 1 shifted into place. */
static inline uint8_t inc8(uint8_t v)
{
    R.f = (uint8_t)((R.f & FC) | ((v == 0xFF) << 7) | (((v & 0x0F) == 0x0F) << 5));
    return (uint8_t)(v + 1);
}

static inline uint8_t dec8(uint8_t v)
{
    R.f = (uint8_t)((R.f & FC) | FN | ((v == 1) << 7) | (((v & 0x0F) == 0) << 5));
    return (uint8_t)(v - 1);
}

static inline void add_hl(uint16_t v)
{
    unsigned hl = HL;
    unsigned r = hl + v;
    R.f = (uint8_t)((R.f & FZ) | (((hl ^ v ^ r) >> 7) & FH) | ((r >> 12) & FC));
    R.h = (uint8_t)(r >> 8);
    R.l = (uint8_t)r;
}

static inline uint16_t sp_plus_e(int8_t e)
{
    unsigned u = (uint8_t)e;
    R.f = (uint8_t)((((R.sp & 0x0F) + (u & 0x0F)) > 0x0F ? FH : 0) | (((R.sp & 0xFF) + u) > 0xFF ? FC : 0));
    return (uint16_t)(R.sp + e);
}

static inline void alu_add(uint8_t v)
{
    unsigned a = R.a;
    unsigned r = a + v;
    R.f = (uint8_t)((((r & 0xFF) == 0) << 7) | (((a ^ v ^ r) << 1) & FH) | ((r >> 4) & FC));
    R.a = (uint8_t)r;
}

static inline void alu_adc(uint8_t v)
{
    unsigned a = R.a;
    unsigned r = a + v + ((R.f >> 4) & 1);
    R.f = (uint8_t)((((r & 0xFF) == 0) << 7) | (((a ^ v ^ r) << 1) & FH) | ((r >> 4) & FC));
    R.a = (uint8_t)r;
}

/* r wraps modulo 2^32, so a borrow out of bit 7 sets bit 8. The users
 * below spell the subtraction out instead of calling sub_flags: TinyCC would
 * make each of them two calls. */
#define QD_SUB_FLAGS(a, v, r) \
    (uint8_t)(((((r) & 0xFF) == 0) << 7) | FN | ((((a) ^ (v) ^ (r)) << 1) & FH) | (((r) >> 4) & FC))

static inline uint8_t sub_flags(uint8_t v, int c)
{
    unsigned a = R.a;
    unsigned r = a - v - (unsigned)c;
    R.f = QD_SUB_FLAGS(a, v, r);
    return (uint8_t)r;
}

static inline void alu_sub(uint8_t v)
{
    unsigned a = R.a;
    unsigned r = a - v;
    R.f = QD_SUB_FLAGS(a, v, r);
    R.a = (uint8_t)r;
}

static inline void alu_sbc(uint8_t v)
{
    unsigned a = R.a;
    unsigned r = a - v - ((R.f >> 4) & 1);
    R.f = QD_SUB_FLAGS(a, v, r);
    R.a = (uint8_t)r;
}

static inline void alu_cp(uint8_t v)
{
    unsigned a = R.a;
    unsigned r = a - v;
    R.f = QD_SUB_FLAGS(a, v, r);
}

static inline void alu_and(uint8_t v)
{
    uint8_t r = (uint8_t)(R.a & v);
    R.a = r;
    R.f = (uint8_t)(((r == 0) << 7) | FH);
}

static inline void alu_xor(uint8_t v)
{
    uint8_t r = (uint8_t)(R.a ^ v);
    R.a = r;
    R.f = (uint8_t)((r == 0) << 7);
}

static inline void alu_or(uint8_t v)
{
    uint8_t r = (uint8_t)(R.a | v);
    R.a = r;
    R.f = (uint8_t)((r == 0) << 7);
}

static inline uint8_t zflag(uint8_t r, int carry)
{
    R.f = (uint8_t)(((r == 0) << 7) | ((carry != 0) << 4));
    return r;
}

/* Written out rather than through zflag: TinyCC would make every rotate
 * two calls. The carry out is moved straight into FC's place. */
static inline uint8_t rlc(uint8_t v)
{
    uint8_t r = (uint8_t)((v << 1) | (v >> 7));
    R.f = (uint8_t)(((r == 0) << 7) | ((v >> 3) & FC));
    return r;
}

static inline uint8_t rrc(uint8_t v)
{
    uint8_t r = (uint8_t)((v >> 1) | (v << 7));
    R.f = (uint8_t)(((r == 0) << 7) | ((v & 1) << 4));
    return r;
}

static inline uint8_t rl(uint8_t v)
{
    uint8_t r = (uint8_t)((v << 1) | ((R.f >> 4) & 1));
    R.f = (uint8_t)(((r == 0) << 7) | ((v >> 3) & FC));
    return r;
}

static inline uint8_t rr(uint8_t v)
{
    uint8_t r = (uint8_t)((v >> 1) | ((R.f & FC) << 3));
    R.f = (uint8_t)(((r == 0) << 7) | ((v & 1) << 4));
    return r;
}

static inline uint8_t sla(uint8_t v)
{
    uint8_t r = (uint8_t)(v << 1);
    R.f = (uint8_t)(((r == 0) << 7) | ((v >> 3) & FC));
    return r;
}

static inline uint8_t sra(uint8_t v)
{
    uint8_t r = (uint8_t)((v >> 1) | (v & 0x80));
    R.f = (uint8_t)(((r == 0) << 7) | ((v & 1) << 4));
    return r;
}

static inline uint8_t srl(uint8_t v)
{
    uint8_t r = (uint8_t)(v >> 1);
    R.f = (uint8_t)(((r == 0) << 7) | ((v & 1) << 4));
    return r;
}

static inline uint8_t swap(uint8_t v)
{
    R.f = (uint8_t)((v == 0) << 7);
    return (uint8_t)((v << 4) | (v >> 4));
}

static inline void bit_n(int n, uint8_t v)
{
    R.f = (uint8_t)((R.f & FC) | FH | ((((v >> n) & 1) ^ 1) << 7));
}

static inline void daa(void)
{
    int a = R.a;
    uint8_t f = R.f;
    if (!(f & FN)) {
        if ((f & FC) || a > 0x99) {
            a += 0x60;
            f |= FC;
        }
        if ((f & FH) || (a & 0x0F) > 0x09)
            a += 0x06;
    } else {
        if (f & FC)
            a -= 0x60;
        if (f & FH)
            a -= 0x06;
    }
    a &= 0xFF;
    f = (uint8_t)(f & ~(FZ | FH));
    if (a == 0)
        f |= FZ;
    R.a = (uint8_t)a;
    R.f = f;
}

#endif
