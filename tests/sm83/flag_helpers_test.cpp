// The flag helpers of cpu_ops.h, written without branches for the
// recompiled code, against the textbook definitions of the SM83 flags over
// every operand, carry and incoming flag value.
#include <gtest/gtest.h>

#include "cpu_ops.h"

namespace {

// Checks the helpers against slow reference arithmetic done in plain int, where carries and
// borrows stay visible above bit 7 or below zero. Each test loops over operands and incoming
// flags, works out the expected result, loads the global register file R, calls one helper and
// compares both its value and R.f. R is shared by all calls and the helpers overwrite it, so it
// has to be loaded again before each one.
struct Result {
    uint8_t value, f;
};

// Textbook forms: Z, N, H (carry out of bit 3, or 11 for 16-bit adds), C.
uint8_t flags(bool z, bool n, bool h, bool c)
{
    return (uint8_t)((z ? FZ : 0) | (n ? FN : 0) | (h ? FH : 0) | (c ? FC : 0));
}

Result ref_add(uint8_t a, uint8_t v, int c)
{
    // The int keeps the ninth bit: 0xFF + 0x01 gives r = 0x100, so the value is 0 with Z, H (0xF +
    // 1 = 16) and C set.
    int r = a + v + c;
    return {(uint8_t)r, flags((r & 0xFF) == 0, false, (a & 0xF) + (v & 0xF) + c > 0xF, r > 0xFF)};
}

Result ref_sub(uint8_t a, uint8_t v, int c)
{
    // A borrow shows as a negative number: 0x10 - 0x01 gives 0x0F, with H set because 0 - 1 < 0 in
    // the low nibble, and C clear because r stays positive.
    int r = a - v - c;
    return {(uint8_t)r, flags((r & 0xFF) == 0, true, (a & 0xF) - (v & 0xF) - c < 0, r < 0)};
}

Result run(uint8_t a, uint8_t f, void (*op)(uint8_t), uint8_t v)
{
    R.a = a;
    R.f = f;
    op(v);
    return {R.a, R.f};
}

TEST(FlagHelpers, EightBitArithmeticMatchesTheDefinitionsForEveryOperand)
{
    for (int a = 0; a < 256; a++) {
        for (int v = 0; v < 256; v++) {
            // No flags, all four, carry alone and all but carry: both carry inputs are tried with
            // the other flags set and clear, so a stale bit left in F shows up.
            for (uint8_t f : {uint8_t{0x00}, uint8_t{0xF0}, uint8_t{FC}, uint8_t{FZ | FN | FH}}) {
                const int c = (f & FC) ? 1 : 0;
                // The add, sub and cp rows pass 0 as carry even when f has C set, so a helper that
                // wrongly consumed it would fail. The cp row expects A back unchanged.
                struct Case {
                    const char *name;
                    void (*op)(uint8_t);
                    Result want;
                } cases[] = {
                    {"add", alu_add, ref_add((uint8_t)a, (uint8_t)v, 0)},
                    {"adc", alu_adc, ref_add((uint8_t)a, (uint8_t)v, c)},
                    {"sub", alu_sub, ref_sub((uint8_t)a, (uint8_t)v, 0)},
                    {"sbc", alu_sbc, ref_sub((uint8_t)a, (uint8_t)v, c)},
                    {"cp", alu_cp, {(uint8_t)a, ref_sub((uint8_t)a, (uint8_t)v, 0).f}},
                    {"and", alu_and, {(uint8_t)(a & v), flags((a & v) == 0, false, true, false)}},
                    {"xor", alu_xor, {(uint8_t)(a ^ v), flags((a ^ v) == 0, false, false, false)}},
                    {"or", alu_or, {(uint8_t)(a | v), flags((a | v) == 0, false, false, false)}},
                };
                for (const Case &k : cases) {
                    Result got = run((uint8_t)a, f, k.op, (uint8_t)v);
                    ASSERT_EQ(got.value, k.want.value) << k.name << " a=" << a << " v=" << v << " f=" << (int)f;
                    ASSERT_EQ(got.f, k.want.f) << k.name << " a=" << a << " v=" << v << " f=" << (int)f;
                }
            }
        }
    }
}

TEST(FlagHelpers, IncrementsShiftsAndBitTestsMatchTheDefinitions)
{
    for (int v = 0; v < 256; v++) {
        for (uint8_t f : {uint8_t{0x00}, uint8_t{0xF0}, uint8_t{FC}, uint8_t{FZ | FN | FH}}) {
            const bool cin = (f & FC) != 0;
            // inc, dec and bit must leave C as it came in, so it is merged into their expected
            // flags.
            const uint8_t keep_c = (uint8_t)(f & FC);
            struct Case {
                const char *name;
                uint8_t (*op)(uint8_t);
                uint8_t value;
                // For rotates and shifts the 0 in the table is only a placeholder, filled in by
                // the loop below.
                uint8_t f;
            } cases[] = {
                {"inc", inc8, (uint8_t)(v + 1),
                 (uint8_t)(keep_c | flags((uint8_t)(v + 1) == 0, false, (v & 0xF) == 0xF, false))},
                {"dec", dec8, (uint8_t)(v - 1),
                 (uint8_t)(keep_c | flags((uint8_t)(v - 1) == 0, true, (v & 0xF) == 0, false))},
                {"rlc", rlc, (uint8_t)(v << 1 | v >> 7), 0},
                {"rrc", rrc, (uint8_t)(v >> 1 | v << 7), 0},
                {"rl", rl, (uint8_t)(v << 1 | (cin ? 1 : 0)), 0},
                {"rr", rr, (uint8_t)(v >> 1 | (cin ? 0x80 : 0)), 0},
                {"sla", sla, (uint8_t)(v << 1), 0},
                {"sra", sra, (uint8_t)(v >> 1 | (v & 0x80)), 0},
                {"srl", srl, (uint8_t)(v >> 1), 0},
                {"swap", swap, (uint8_t)(v << 4 | v >> 4), 0},
            };
            for (Case &k : cases) {
                // rotates and shifts: Z from the result, C from the bit shifted out
                if (k.op != inc8 && k.op != dec8) {
                    // Left moves lose bit 7, right moves bit 0, and swap loses nothing. For v =
                    // 0x80, sla gives 0 with Z and C set.
                    bool out = (k.op == rlc || k.op == rl || k.op == sla) ? (v & 0x80) : (k.op == swap) ? false : (v & 1);
                    k.f = flags(k.value == 0, false, false, out);
                }
                // rl and rr take their incoming bit from here, and the previous case has already
                // changed it.
                R.f = f;
                uint8_t got = k.op((uint8_t)v);
                ASSERT_EQ(got, k.value) << k.name << " v=" << v << " f=" << (int)f;
                ASSERT_EQ(R.f, k.f) << k.name << " v=" << v << " f=" << (int)f;
            }
            for (int n = 0; n < 8; n++) {
                R.f = f;
                bit_n(n, (uint8_t)v);
                // Z is the inverse of the tested bit: v = 0x08 clears it for n = 3 and sets it for
                // the others.
                ASSERT_EQ(R.f, (uint8_t)(keep_c | flags(!(v & (1 << n)), false, true, false))) << "bit " << n << " v=" << v;
            }
        }
    }
}

TEST(FlagHelpers, SixteenBitAddKeepsZAndCarriesOutOfBitsElevenAndFifteen)
{
    // The odd strides sample about 1.1 million pairs, as all 2^32 would take too long, while still
    // varying the low bits.
    for (unsigned hl = 0; hl < 0x10000; hl += 0x3F) {
        for (unsigned v = 0; v < 0x10000; v += 0x3D) {
            for (uint8_t f : {uint8_t{0x00}, uint8_t{0xF0}}) {
                R.f = f;
                R.h = (uint8_t)(hl >> 8);
                R.l = (uint8_t)hl;
                add_hl((uint16_t)v);
                unsigned r = hl + v;
                ASSERT_EQ(HL, (uint16_t)r);
                // For hl = 0x0FC0 and v = 0x007A the sum is 0x103A: H is set, C is clear, and Z
                // keeps its incoming value.
                ASSERT_EQ(R.f, (uint8_t)((f & FZ) | flags(false, false, (hl & 0xFFF) + (v & 0xFFF) > 0xFFF, r > 0xFFFF)))
                    << "hl=" << hl << " v=" << v;
            }
        }
    }
}

} // namespace
