// The generated C text, byte for byte, and the function and label records
// that come with it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/codegen.h"

namespace {

// Builds small ROM images in memory, runs the generator over them and compares the C text and the
// records it returns with exact expected values. The tests share one helper: at() and root()
// collect code and entry points, run() hands both to recomp_generate, and function() and block()
// cut the result into pieces. The order matters, since run() passes on the roots gathered so far
// and the cutters read what it filled in. The last test calls the text helpers directly and needs
// no ROM.
struct Generated {
    std::vector<uint8_t> rom;
    std::vector<RomLocation> roots;
    GenOutput out{};
    bool ok = false;

    // The image is filled with 0xC9, the ret opcode, so code that runs past the bytes a test
    // wrote, or jumps to an address it left alone, meets a ret. Many jump and call targets below
    // rely on this.
    explicit Generated(size_t banks) : rom(banks * 0x4000, 0xC9) {}
    ~Generated() { gen_output_free(&out); }

    // Code at a new root.
    void at(unsigned bank, uint16_t addr, std::initializer_list<uint8_t> code)
    {
        // From 0x4000 up the bank picks the file offset: bank 3, address 0x4123 gives 0xC000 +
        // 0x0123 = 0xC123. Below 0x4000 the address is the offset itself and the bank only goes
        // into the root.
        size_t off = addr < 0x4000 ? addr : bank * 0x4000 + (addr - 0x4000);
        // The bank must be below the count given to the constructor, and the code must end inside
        // the image.
        memcpy(&rom[off], code.begin(), code.size());
        roots.push_back({(uint16_t)bank, addr});
    }
    void root(unsigned bank, uint16_t addr) { roots.push_back({(uint16_t)bank, addr}); }
    void run()
    {
        RomProfile p{};
        // The profile borrows the vector's storage, so the root list has to be complete and stay
        // unchanged during the call.
        p.extra_entries = roots.data();
        p.extra_entry_count = roots.size();
        ok = recomp_generate(rom.data(), rom.size(), &p, &out);
    }
    std::string function(unsigned bank, uint16_t addr) const
    {
        for (uint32_t i = 0; i < out.function_count; i++)
            if (out.functions[i].bank == bank && out.functions[i].addr == addr)
                return std::string(out.text + out.functions[i].text_offset, out.functions[i].text_length);
        // A function that was not generated gives an empty string, which fails a comparison with
        // expected text.
        return "";
    }
    // The block of one label: from "L_XXXX:" to the next label or the end.
    std::string block(unsigned bank, uint16_t fn, uint16_t label) const
    {
        std::string text = function(bank, fn);
        char head[16];
        // The colon tells the label itself from the switch and the gotos, which write the same
        // name followed by a semicolon. The first hit is therefore the start of the block.
        snprintf(head, sizeof head, "L_%04X:", label);
        size_t from = text.find(head);
        if (from == std::string::npos)
            return "";
        // A label stands at the start of its line and a goto does not, so a newline followed by L_
        // finds the next block. Adding 1 keeps the newline that ends the current one.
        size_t to = text.find("\nL_", from);
        to = to == std::string::npos ? text.size() - 2 : to + 1; // drop the closing "}\n"
        return text.substr(from, to - from);
    }
};

TEST(Codegen, WorkedExampleByteForByte)
{
    Generated g(2);
    // The jr at 0x0152 is two bytes long and its operand 0xFC is -4, so the target is 0x0154 - 4 =
    // 0x0150. That address is a label of the same function, hence a plain goto instead of an EXIT.
    g.at(0, 0x0150, {0x3E, 0x05, 0x20, 0xFC, 0xC9});
    g.run();
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.function(0, 0x0150), "void f_00_0150(void)\n"
                                     "{\n"
                                     "    switch (R.pc) {\n"
                                     "    case 0x0150: goto L_0150;\n"
                                     "    case 0x0152: goto L_0152;\n"
                                     "    case 0x0154: goto L_0154;\n"
                                     "    default: return;\n"
                                     "    }\n"
                                     "L_0150: /* ld a,$05 */\n"
                                     "    IRQ(0x0150);\n"
                                     "    R.a = 0x05; TICK(8);\n"
                                     "L_0152: /* jr nz,$0150 */\n"
                                     "    IRQ(0x0152);\n"
                                     "    if (!(R.f & FZ)) { TICK(12); goto L_0150; }\n"
                                     "    TICK(8);\n"
                                     "L_0154: /* ret */\n"
                                     "    IRQ(0x0154);\n"
                                     "    { uint16_t t = pop16(); TICK(16); EXIT(t); }\n"
                                     "}\n");
    // The test never names 0x0000 as a root, so this also shows that the generator adds that entry
    // by itself. Its ret comes from the fill.
    EXPECT_EQ(g.function(0, 0x0000), "void f_00_0000(void)\n{\n    switch (R.pc) {\n    case 0x0000: goto L_0000;\n"
                                     "    default: return;\n    }\nL_0000: /* ret */\n    IRQ(0x0000);\n"
                                     "    { uint16_t t = pop16(); TICK(16); EXIT(t); }\n}\n")
        << "a lone ret: one case, one label, no fall-through";
}

TEST(Codegen, InstructionTexts)
{
    struct Case {
        std::vector<uint8_t> code; // followed by RET in the fill
        const char *text;          // the first label's block: %1 its address (%l in lower case), %2 the next
    } cases[] = {
        {{0x00}, "L_%1: /* nop */\n    IRQ(0x%l);\n    TICK(4);\n"},
        {{0x3C}, "L_%1: /* inc a */\n    IRQ(0x%l);\n    R.a = inc8(R.a); TICK(4);\n"},
        {{0x76}, "L_%1: /* halt */\n    IRQ(0x%l);\n    TICK(4); gb_halt();\n"},
        {{0x10, 0x00}, "L_%1: /* stop */\n    IRQ(0x%l);\n    TICK(4); gb_stop();\n"},
        {{0xFB}, "L_%1: /* ei */\n    IRQ(0x%l);\n    if (!R.ime) { R.ei_delay = 1; ATTENTION(); } TICK(4);\n"},
        {{0xF3}, "L_%1: /* di */\n    IRQ(0x%l);\n    R.ime = 0; R.ei_delay = 0; TICK(4);\n"},
        {{0xD9}, "L_%1: /* reti */\n    IRQ(0x%l);\n    { uint16_t t = pop16(); R.ime = 1; ATTENTION(); TICK(16); EXIT(t); }\n"},
        {{0xEF}, "L_%1: /* rst 28h */\n    IRQ(0x%l);\n    push16(0x%2); TICK(16); EXIT(0x0028);\n"},
        {{0xE9}, "L_%1: /* jp hl */\n    IRQ(0x%l);\n    TICK(4); EXIT(HL);\n"},
        {{0xD8}, "L_%1: /* ret c */\n    IRQ(0x%l);\n    if ((R.f & FC)) { uint16_t t = pop16(); TICK(20); EXIT(t); }\n"
                 "    TICK(8);\n"},
        {{0xC3, 0x40, 0x00}, "L_%1: /* jp $0040 */\n    IRQ(0x%l);\n    TICK(16); EXIT(0x0040);\n"},
        {{0xDA, 0x00, 0x30}, "L_%1: /* jp c,$3000 */\n    IRQ(0x%l);\n    if ((R.f & FC)) { TICK(16); EXIT(0x3000); }\n"
                             "    TICK(12);\n"},
        {{0xCD, 0x00, 0x30}, "L_%1: /* call $3000 */\n    IRQ(0x%l);\n    push16(0x%2); TICK(24); EXIT(0x3000);\n"},
        {{0x18, 0xFE}, "L_%1: /* jr $%1 */\n    IRQ(0x%l);\n    TICK(12); goto L_%1;\n"},
        {{0xDD}, "L_%1: /* illegal */\n    IRQ(0x%l);\n    R.pc = 0x%l; gb_illegal(0x%l); return;\n"},
        {{0xCB, 0x37}, "L_%1: /* swap a */\n    IRQ(0x%l);\n    R.a = swap(R.a); TICK(8);\n"},
        {{0xCB, 0x86}, "L_%1: /* res 0,(hl) */\n    IRQ(0x%l);\n    WR_HL((uint8_t)(RD_HL() & ~0x01)); TICK(16);\n"},
        {{0x08, 0x34, 0x12}, "L_%1: /* ld ($1234),sp */\n    IRQ(0x%l);\n"
                             "    WR(0x1234, R.sp & 0xFF); WR((uint16_t)(0x1234 + 1), R.sp >> 8); TICK(20);\n"},
        {{0xE0, 0x47}, "L_%1: /* ldh ($47),a */\n    IRQ(0x%l);\n    WR(0xFF00 | 0x47, R.a); TICK(12);\n"},
        {{0xF8, 0xFE}, "L_%1: /* ld hl,sp-2 */\n    IRQ(0x%l);\n    SET_HL(sp_plus_e(-2)); TICK(12);\n"},
        {{0xF8, 0x05}, "L_%1: /* ld hl,sp+5 */\n    IRQ(0x%l);\n    SET_HL(sp_plus_e(5)); TICK(12);\n"},
        {{0xE8, 0x80}, "L_%1: /* add sp,-128 */\n    IRQ(0x%l);\n    R.sp = sp_plus_e(-128); TICK(16);\n"},
        {{0xFA, 0xA3, 0xC0}, "L_%1: /* ld a,($C0A3) */\n    IRQ(0x%l);\n    R.a = RD(0xc0a3); TICK(16);\n"},
    };
    Generated g(2);
    uint16_t addr = 0x1000;
    std::vector<uint16_t> at;
    for (const Case &c : cases) {
        std::vector<uint8_t> code = c.code;
        // at() takes an initializer list but the case holds a vector, so this empty call just
        // registers the root and the bytes are copied separately. In bank 0 the address doubles as
        // the offset.
        g.at(0, addr, {});
        memcpy(&g.rom[addr], code.data(), code.size());
        at.push_back(addr);
        // Steps of 16 leave fill bytes after an instruction of at most three bytes, so the
        // successor is a ret and not the next case.
        addr = (uint16_t)(addr + 0x10);
    }
    g.run();
    ASSERT_TRUE(g.ok);
    for (size_t i = 0; i < at.size(); i++) {
        char upper[8], lower[8], next[8];
        snprintf(upper, sizeof upper, "%04X", at[i]);
        snprintf(lower, sizeof lower, "%04x", at[i]);
        // For the rst 28h case, at index 7, the address is 0x1070 and the code is one byte long,
        // so %2 becomes 1071, the return address that push16 must store.
        snprintf(next, sizeof next, "%04x", (unsigned)(at[i] + cases[i].code.size()));
        std::string want = cases[i].text;
        // Hex digits contain no percent sign, so a replacement never creates a new key: the inner
        // loop ends and the order of the three keys does not matter.
        for (auto [key, value] : {std::pair{"%1", upper}, std::pair{"%l", lower}, std::pair{"%2", next}})
            for (size_t p; (p = want.find(key)) != std::string::npos;)
                want.replace(p, 2, value);
        EXPECT_EQ(g.block(0, at[i], at[i]), want) << "case " << i;
    }
}

TEST(Codegen, LeavingTheFunction)
{
    Generated g(4);
    // inc a runs into another function's start: an EXIT for the successor
    g.at(0, 0x0200, {0x3C});
    // The byte here is a ret from the fill. Without this root it would be an ordinary label inside
    // f_00_0200, and inc a would simply run on into it.
    g.root(0, 0x0201);
    // a conditional call whose successor starts another function
    g.at(0, 0x0300, {0xC4, 0x00, 0x30});
    g.root(0, 0x0303);
    // the last instruction of bank 0 falls out of the region
    g.at(0, 0x3FFF, {0x3C});
    // a banked instruction checks the bank
    g.at(3, 0x4123, {0x00});
    g.run();
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.block(0, 0x0200, 0x0200), "L_0200: /* inc a */\n    IRQ(0x0200);\n    R.a = inc8(R.a); TICK(4);\n"
                                          "    EXIT(0x0201);\n");
    EXPECT_EQ(g.block(0, 0x0300, 0x0300), "L_0300: /* call nz,$3000 */\n    IRQ(0x0300);\n"
                                          "    if (!(R.f & FZ)) { push16(0x0303); TICK(24); EXIT(0x3000); }\n"
                                          "    TICK(12);\n    EXIT(0x0303);\n");
    // The successor is 0x3FFF + 1 = 0x4000, where the code depends on the selected bank, so the
    // function must leave through EXIT even though no root was placed there.
    EXPECT_EQ(g.block(0, 0x3FFF, 0x3FFF), "L_3FFF: /* inc a */\n    IRQ(0x3fff);\n    R.a = inc8(R.a); TICK(4);\n"
                                          "    EXIT(0x4000);\n");
    EXPECT_EQ(g.block(3, 0x4123, 0x4123), "L_4123: /* nop */\n    IRQB(0x4123, 3);\n    TICK(4);\n");
    EXPECT_NE(g.function(3, 0x4123).find("void f_03_4123(void)\n"), std::string::npos);
}

// MBC5's banks above 0xFF get their own names and checks; where cartridge
// RAM holds MBC3's clock, a store there reads the clock and is no part of a
// chain of covered checks.
TEST(Codegen, BanksAndClockFollowTheController)
{
    Generated big(512);
    // The controller type is read from the header byte at 0x147, so it has to be in place before
    // run().
    big.rom[0x147] = 0x19; // MBC5
    big.at(0x105, 0x4123, {0x00});
    big.run();
    ASSERT_TRUE(big.ok);
    EXPECT_NE(big.function(0x105, 0x4123).find("void f_105_4123(void)\n"), std::string::npos);
    // The bank appears in hex in the function name but in decimal in the check: 0x105 is 261.
    EXPECT_EQ(big.block(0x105, 0x4123, 0x4123), "L_4123: /* nop */\n    IRQB(0x4123, 261);\n    TICK(4);\n");

    // Four stores of a to 0xA000 through 0xA003, then a ret. After the first store there are four
    // more checks, enough for a QUIET if stores to this range may be covered.
    const uint8_t stores[] = {0xEA, 0x00, 0xA0, 0xEA, 0x01, 0xA0, 0xEA, 0x02, 0xA0, 0xEA, 0x03, 0xA0, 0xC9};
    for (uint8_t type : {0x10, 0x13}) {
        Generated g(4);
        g.rom[0x147] = type;
        memcpy(&g.rom[0x200], stores, sizeof stores);
        g.root(0, 0x0200);
        g.run();
        ASSERT_TRUE(g.ok);
        // Comparing the two truth values tests both directions: type 0x10 must have no QUIET and
        // type 0x13 must have one. The second half shows that the store sequence is long enough,
        // so its absence in the first half means something.
        EXPECT_EQ(g.function(0, 0x0200).find("QUIET") == std::string::npos, type == 0x10) << std::hex << int(type);
    }
}

// One QUIET stands for a chain of checks; every way into a covered label
// passes one, except the chain itself and the switch (where q is 0).
// Function starts and call returns stay uncovered.
TEST(Codegen, ChecksCoveredInOnePiece)
{
    Generated g(4);
    // a read, three register-only instructions and a ret: four checks
    g.at(0, 0x0200, {0x7E, 0x3C, 0x47, 0xA9, 0xC9});
    // a loop whose head lies inside the chain: the back edge has its own QUIET
    g.at(0, 0x0300, {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x20, 0xFB, 0xC9});
    // 0x0402 and 0x0403 decode across each other: ld a,$3C goes to 0x0404
    // by a goto, which passes a QUIET of its own
    g.at(0, 0x0400, {0x20, 0x01, 0x3E, 0x3C, 0x3C, 0x3C, 0x3C, 0xC9});
    // fewer than three checks: nothing to cover
    g.at(0, 0x0500, {0x3C, 0x3C, 0xC9});
    // a call's return address is entered through the switch
    g.at(0, 0x0600, {0xCD, 0x00, 0x05, 0x3C, 0x3C, 0x3C, 0xC9});
    // HALT counts its own tick before the QUIET after it
    g.at(0, 0x0700, {0x76, 0x3C, 0x3C, 0x3C, 0xC9});
    g.run();
    ASSERT_TRUE(g.ok);
    // q is cleared before the switch, so a label entered through R.pc does its own check even when
    // it lies inside a covered chain.
    EXPECT_NE(g.function(0, 0x0200).find("void f_00_0200(void)\n{\n    int q = 0;\n    switch (R.pc) {\n"),
              std::string::npos);
    // The number counts from the start of the instruction just done to the last covered check: 8
    // for the load plus 3 * 4 for the register instructions is 20. The ret's own 16 ticks come
    // after its check and are left out.
    EXPECT_EQ(g.block(0, 0x0200, 0x0200),
              "L_0200: /* ld a,(hl) */\n    IRQ(0x0200);\n    R.a = RD_HL(); TICK(8);\n    QUIET(20);\n");
    EXPECT_EQ(g.block(0, 0x0200, 0x0201),
              "L_0201: /* inc a */\n    if (!q) IRQ(0x0201);\n    R.a = inc8(R.a); TICK(4);\n");
    EXPECT_EQ(g.block(0, 0x0200, 0x0204),
              "L_0204: /* ret */\n    if (!q) IRQ(0x0204);\n    { uint16_t t = pop16(); TICK(16); EXIT(t); }\n");

    // The chain ends at the check of the jr: 4 for this inc a plus 5 * 4 for the ones at 0x0301 to
    // 0x0305 gives 24.
    EXPECT_EQ(g.block(0, 0x0300, 0x0300),
              "L_0300: /* inc a */\n    IRQ(0x0300);\n    R.a = inc8(R.a); TICK(4);\n    QUIET(24);\n");
    EXPECT_EQ(g.block(0, 0x0300, 0x0303),
              "L_0303: /* inc a */\n    if (!q) IRQ(0x0303);\n    R.a = inc8(R.a); TICK(4);\n");
    // The back edge enters the chain in the middle, so its number is computed afresh: 12 for the
    // taken jump plus 3 * 4 for 0x0303 to 0x0305, again 24. The path that is not taken has no
    // QUIET, so 0x0308 keeps a plain IRQ.
    EXPECT_EQ(g.block(0, 0x0300, 0x0306), "L_0306: /* jr nz,$0303 */\n    if (!q) IRQ(0x0306);\n"
                                          "    if (!(R.f & FZ)) { TICK(12); QUIET(24); goto L_0303; }\n    TICK(8);\n");
    EXPECT_EQ(g.block(0, 0x0300, 0x0308),
              "L_0308: /* ret */\n    IRQ(0x0308);\n    { uint16_t t = pop16(); TICK(16); EXIT(t); }\n");

    // The taken jump costs 12 and four inc a follow from 0x0403 before the ret, so the number is
    // 12 + 16 = 28.
    EXPECT_EQ(g.block(0, 0x0400, 0x0400), "L_0400: /* jr nz,$0403 */\n    IRQ(0x0400);\n"
                                          "    if (!(R.f & FZ)) { TICK(12); QUIET(28); goto L_0403; }\n    TICK(8);\n");
    // The operand byte at 0x0403 is also an inc a reached by the jump, so its label comes between
    // this instruction and its successor. The number is 8 + 3 * 4 = 20.
    EXPECT_EQ(g.block(0, 0x0400, 0x0402), "L_0402: /* ld a,$3C */\n    IRQ(0x0402);\n    R.a = 0x3c; TICK(8);\n"
                                          "    QUIET(20); goto L_0404;\n");
    EXPECT_EQ(g.block(0, 0x0400, 0x0404),
              "L_0404: /* inc a */\n    if (!q) IRQ(0x0404);\n    R.a = inc8(R.a); TICK(4);\n");

    // After the function's start just the checks at 0x0501 and 0x0502 remain, one short of the
    // minimum. With no QUIET the variable q must not be declared either.
    EXPECT_EQ(g.function(0, 0x0500).find("QUIET"), std::string::npos);
    EXPECT_EQ(g.function(0, 0x0500).find("int q"), std::string::npos);

    // Execution comes back here through the switch, so this label checks for itself and starts a
    // new chain: 4 + 2 * 4 = 12 up to the ret.
    EXPECT_EQ(g.block(0, 0x0600, 0x0603),
              "L_0603: /* inc a */\n    IRQ(0x0603);\n    R.a = inc8(R.a); TICK(4);\n    QUIET(12);\n");
    // Three inc a make 12. The halt's own 4 ticks are not part of the number, unlike those of the
    // instructions in the cases above.
    EXPECT_EQ(g.block(0, 0x0700, 0x0700),
              "L_0700: /* halt */\n    IRQ(0x0700);\n    TICK(4); gb_halt();\n    QUIET(12);\n");
}

TEST(Codegen, RecordsAndLabelOrder)
{
    Generated g(4);
    // two functions share the tail at 0x0800, which is no start
    g.at(0, 0x0700, {0x00, 0xC3, 0x00, 0x08});
    // Both jumps lead to 0x0800, a ret from the fill. As it is not a root, each function gets its
    // own copy of that code instead of an EXIT.
    g.at(0, 0x0900, {0x00, 0xC3, 0x00, 0x08});
    g.at(2, 0x4000, {0x00, 0xC9});
    g.run();
    ASSERT_TRUE(g.ok);
    const GenOutput &o = g.out;
    ASSERT_GT(o.function_count, 0u);
    uint64_t end = 0;
    for (uint32_t i = 0; i < o.function_count; i++) {
        // Each offset must equal the sum of the lengths before it, which rules out gaps and
        // overlaps. The final sum is then compared with text_len.
        EXPECT_EQ(o.functions[i].text_offset, end) << "functions tile the text in order";
        end += o.functions[i].text_length;
        if (i > 0) {
            EXPECT_TRUE(o.functions[i - 1].bank < o.functions[i].bank ||
                        (o.functions[i - 1].bank == o.functions[i].bank &&
                         o.functions[i - 1].addr < o.functions[i].addr));
        }
    }
    EXPECT_EQ(end, o.text_len);
    // The text must end in a NUL at text_len and hold none earlier, so it can be used as a C
    // string.
    EXPECT_EQ(strlen(o.text), o.text_len);

    size_t starts = 0;
    // Counts the leading labels that are the entry of the function they belong to. The bound is
    // tested first because the list may consist of nothing else.
    while (starts < o.label_count && o.functions[o.labels[starts].function].addr == o.labels[starts].addr &&
           o.functions[o.labels[starts].function].bank == o.labels[starts].bank)
        starts++;
    EXPECT_EQ(starts, (size_t)o.function_count) << "every function's own start comes first";
    for (size_t i = starts; i < o.label_count; i++)
        EXPECT_FALSE(o.functions[o.labels[i].function].addr == o.labels[i].addr);
    for (size_t i = 1; i < starts; i++)
        EXPECT_TRUE(o.labels[i - 1].bank < o.labels[i].bank ||
                    (o.labels[i - 1].bank == o.labels[i].bank && o.labels[i - 1].addr < o.labels[i].addr));
    // Equal neighbours are allowed here, unlike among the starts, because a shared tail is listed
    // once for each function that contains it.
    for (size_t i = starts + 1; i < o.label_count; i++)
        EXPECT_TRUE(o.labels[i - 1].bank < o.labels[i].bank ||
                    (o.labels[i - 1].bank == o.labels[i].bank && o.labels[i - 1].addr <= o.labels[i].addr))
            << "the other labels by bank and address";
    std::vector<uint32_t> tail_owners;
    for (size_t i = starts; i < o.label_count; i++)
        if (o.labels[i].bank == 0 && o.labels[i].addr == 0x0800)
            tail_owners.push_back(o.labels[i].function);
    ASSERT_EQ(tail_owners.size(), 2u) << "the shared tail is a label in both functions";
    EXPECT_LT(tail_owners[0], tail_owners[1]) << "the function written first comes first";
    EXPECT_EQ(o.functions[tail_owners[0]].addr, 0x0700);
    EXPECT_EQ(g.block(0, 0x0900, 0x0800), g.block(0, 0x0700, 0x0800));
}

TEST(Codegen, TextHelpers)
{
    StrBuf b{};
    // The arguments go to n8, n16, e8 and the signed form of e8, in that order. An unknown key and
    // an unclosed brace are copied unchanged.
    fill_template(&b, "{n8}|{n16}|{e8:+}|{e8}|{x}|{n8", "A", "BB", "D", "+C");
    EXPECT_STREQ(b.data, "A|BB|+C|D|{x}|{n8");
    EXPECT_EQ(b.len, strlen(b.data));
    EXPECT_EQ(strbuf_printf(&b, "%s", std::string(5000, 'x').c_str()), 5000);
    // The template result is 17 characters long, and the formatted text is appended to it. The
    // 5000 characters force the buffer to grow, with one byte more than len for the NUL.
    EXPECT_EQ(b.len, 17u + 5000u);
    EXPECT_GT(b.cap, b.len);
    EXPECT_EQ(b.data[b.len], '\0');
    // The caller owns the buffer that the helpers allocated.
    free(b.data);

    char name[16];
    native_fn_name(name, 0x0A, 0x4123);
    EXPECT_STREQ(name, "f_0A_4123");
    native_fn_name(name, 0xFF, 0x0000);
    EXPECT_STREQ(name, "f_FF_0000");
}

} // namespace
