// Runtime compilation in process: the prelude, binding and registration, the
// native code against the interpreter on one small program, and the three
// fallbacks that leave the game on the interpreter.
#include <gtest/gtest.h>

#include <libtcc.h>

#include <cstring>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cpu/dispatch.h"
#include "gb.h"
#include "runtime/native.h"
#include "runtime/native_host.h"

extern const char qd_gb_h_text[];
extern const char qd_cpu_ops_h_text[];

namespace {

constexpr size_t BANKS = 4;

struct Program {
    std::vector<uint8_t> rom = std::vector<uint8_t>(BANKS * 0x4000, 0x00);
    std::vector<RomLocation> extra;
    void put(unsigned bank, uint16_t addr, std::initializer_list<uint8_t> code)
    {
        size_t off = addr < 0x4000 ? addr : bank * 0x4000 + (addr - 0x4000);
        memcpy(&rom[off], code.begin(), code.size());
    }
    bool generate(GenOutput *out) const
    {
        RomProfile p{};
        p.extra_entries = extra.data();
        p.extra_entry_count = extra.size();
        return recomp_generate(rom.data(), rom.size(), &p, out);
    }
};

// Stack, work RAM, high RAM, an interrupt taken after EI, and a bank switch
// that must leave the bank-2 function before its next instruction.
Program sample_program()
{
    Program p;
    p.put(0, 0x0040, {0xF5, 0x3E, 0xAA, 0xE0, 0x91, // VBlank: push af; ld a,$AA; ldh ($91),a
                      0xF1, 0xD9});                   // pop af; reti
    p.put(0, 0x0100, {0xC3, 0x50, 0x01});             // jp $0150
    p.put(0, 0x0150, {0x31, 0xF0, 0xDF,               // ld sp,$DFF0
                      0x21, 0x00, 0xC0,               // ld hl,$C000
                      0x06, 0x10,                     // ld b,$10
                      0x3E, 0x37,                     // ld a,$37
                      0x22, 0x80, 0x05, 0x20, 0xFB,   // ld (hl+),a; add a,b; dec b; jr nz,-5
                      0xE0, 0x90,                     // ldh ($90),a
                      0xFA, 0x03, 0xC0,               // ld a,($C003)
                      0xEA, 0x00, 0xC1,               // ld ($C100),a
                      0xE5, 0x3A, 0xCB, 0x37, 0x27,   // push hl; ld a,(hl-); swap a; daa
                      0xF0, 0x90, 0xD1,               // ldh a,($90); pop de
                      0x3E, 0x01, 0xE0, 0xFF, 0xFB,   // ld a,1; ldh ($FF),a; ei
                      0x00, 0x00,                     // nop; nop (the interrupt is taken here)
                      0x3E, 0x02, 0xEA, 0x00, 0x20,   // ld a,2; ld ($2000),a
                      0xCD, 0x00, 0x40});             // call $4000
    p.put(2, 0x4000, {0x3E, 0x03, 0xEA, 0x00, 0x20,   // ld a,3; ld ($2000),a
                      0x3C, 0x3C, 0xC9});             // inc a; inc a; ret (never run)
    p.put(3, 0x4005, {0x21, 0x00, 0x80, 0xE9});       // ld hl,$8000; jp hl
    p.extra.push_back({3, 0x4005});
    return p;
}

void power_on(const Program &p)
{
    Gb fresh{};
    gb = fresh;
    gb.rom = const_cast<uint8_t *>(p.rom.data());
    gb.rom_size = p.rom.size();
    gb.rom_banks = BANKS;
    mem_reset();
    cpu_reset();
}

// The run loop's choice between native code and the interpreter, until the
// program jumps out of the ROM.
void run_to_ram(bool native)
{
    for (int i = 0; i < 10000 && R.pc < 0x8000; i++) {
        GenFn f = native ? dispatch_lookup(gb.rom_bank, R.pc) : nullptr;
        if (f) {
            f();
            native_exit();
        } else
            interp_step();
    }
    gb_sync(); // the units catch up with deferred cycles before a comparison
}

void expect_same_machine(const Gb &a, const Gb &b)
{
    EXPECT_EQ(memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0);
    EXPECT_EQ(a.cpu.a, b.cpu.a);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(a.cpu.sp, b.cpu.sp);
    EXPECT_EQ(memcmp(a.wram, b.wram, sizeof a.wram), 0);
    EXPECT_EQ(memcmp(a.hram, b.hram, sizeof a.hram), 0);
    EXPECT_EQ(memcmp(a.io, b.io, sizeof a.io), 0);
    EXPECT_EQ(a.ie, b.ie);
    EXPECT_EQ(a.rom_bank, b.rom_bank);
    EXPECT_EQ(a.cycles, b.cycles);
}

TEST(Native, CompiledCodeMatchesTheInterpreter)
{
    Program p = sample_program();
    power_on(p);
    run_to_ram(false);
    const Gb interpreted = gb;
    ASSERT_EQ(interpreted.cpu.pc, 0x8000);

    GenOutput gen;
    ASSERT_TRUE(p.generate(&gen));
    ASSERT_TRUE(native_install(native_prelude(), &gen));
    dispatch_rebuild();
    for (size_t i = 0; i < gen.label_count; i++)
        ASSERT_NE(dispatch_lookup(gen.labels[i].bank, gen.labels[i].addr), nullptr);
    EXPECT_EQ(dispatch_lookup(0, 0x0151), nullptr) << "inside an instruction";
    gen_output_free(&gen);

    power_on(p);
    run_to_ram(true);
    expect_same_machine(gb, interpreted);
    EXPECT_EQ(gb.hram[0x11], 0xAA) << "the interrupt was taken";
    EXPECT_EQ(gb.cpu.a, 0x03) << "bank 2's code after the switch did not run";

    native_discard();
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr);
    gb.rom = nullptr;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

size_t lines_before(const std::string &text, size_t at)
{
    return (size_t)std::count(text.begin(), text.begin() + (ptrdiff_t)at, '\n');
}

TEST(Native, FailuresLeaveNoCodeAndSayWhy)
{
    Program p = sample_program();
    power_on(p);
    run_to_ram(false);
    const Gb interpreted = gb;
    GenOutput gen;
    ASSERT_TRUE(p.generate(&gen));
    const std::string prelude = native_prelude();
    const std::string broken_text = std::string(gen.text) + "void f_broken(void) { R.a = 1 }\n";

    char layout[96];
    snprintf(layout, sizeof layout, "recompiler: struct layout mismatch (0: %zu vs %zu)\n", sizeof(Gb) + 8, sizeof(Gb));
    const std::string source = prelude + broken_text;
    char syntax[64];
    snprintf(syntax, sizeof syntax, "recompiler (TinyCC): <string>:%zu: error: ",
             lines_before(source, source.find("void f_broken")) + 1);
    struct {
        const char *what;
        std::string prelude;
        std::string text;
        std::string message; // the start of standard error
    } cases[] = {
        {"a field only the compiled side has", replaced(prelude, "    Cpu cpu;\n", "    Cpu cpu;\n    int extra;\n"),
         gen.text, layout},
        {"a binding the compiled code lacks",
         replaced(prelude, "#define trace_insn (*qd_trace_insn)", "#define trace_insn (*qd_trace_insn_x)"), gen.text,
         "recompiler: missing binding qd_trace_insn\n"},
        {"a syntax error in the generated text", prelude, broken_text, syntax},
    };
    for (auto &c : cases) {
        GenOutput altered = gen;
        altered.text = c.text.data();
        altered.text_len = c.text.size();
        testing::internal::CaptureStderr();
        bool ok = native_install(c.prelude.c_str(), &altered);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(err.substr(0, c.message.size()), c.message) << c.what << "\n" << err;
        dispatch_rebuild();
        EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr) << c.what << ": nothing registered";
        power_on(p);
        run_to_ram(true);
        expect_same_machine(gb, interpreted);
    }
    gen_output_free(&gen);
    gb.rom = nullptr;
}

TEST(Native, PreludeHoldsTheSharedTextInOrder)
{
    const std::string prelude = native_prelude();
    const std::vector<std::string> parts = {
        "typedef unsigned char uint8_t;\n",
        "typedef __SIZE_TYPE__ size_t;\n",
        "#define bool _Bool\n",
        "#define QD_FREESTANDING 1\n",
        "#define gb (*qd_gb)\n#define trace_enabled (*qd_trace_enabled)\n#define mem_read (*qd_mem_read)\n"
        "#define mem_write (*qd_mem_write)\n#define gb_clock (*qd_gb_clock)\n#define gb_tick (*qd_gb_tick)\n"
        "#define gb_halt (*qd_gb_halt)\n"
        "#define gb_stop (*qd_gb_stop)\n#define gb_illegal (*qd_gb_illegal)\n#define trace_insn (*qd_trace_insn)\n",
        qd_gb_h_text,
        "Gb *qd_gb;\nGbClock *qd_gb_clock;\nbool *qd_trace_enabled;\n",
        qd_cpu_ops_h_text,
        "size_t qd_layout(int i)\n",
    };
    size_t at = 0;
    for (const std::string &part : parts) {
        size_t found = prelude.find(part, at);
        ASSERT_NE(found, std::string::npos) << part.substr(0, 60);
        at = found + part.size();
    }
    EXPECT_EQ(prelude.back(), '\n');
    EXPECT_LT(prelude.find("#ifdef _WIN64\n"), prelude.find("typedef unsigned char uint8_t;"));
}

void tcc_quiet(void *, const char *msg)
{
    ADD_FAILURE() << msg;
}

// The Win64 stack probe cannot run here, but it must assemble.
TEST(Native, Win64StackProbeAssembles)
{
    TCCState *s = tcc_new();
    ASSERT_NE(s, nullptr);
    tcc_set_error_func(s, nullptr, tcc_quiet);
    tcc_set_options(s, "-nostdlib -nostdinc");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    tcc_define_symbol(s, "_WIN64", "1");
    EXPECT_EQ(tcc_compile_string(s, native_prelude()), 0);
    EXPECT_GE(tcc_relocate(s, TCC_RELOCATE_AUTO), 0);
    EXPECT_NE(tcc_get_symbol(s, "__chkstk"), nullptr);
    tcc_delete(s);
}

TEST(Native, CompileReportsItsTimes)
{
    Program p = sample_program();
    power_on(p);
    testing::internal::CaptureStderr();
    bool ok = native_compile();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_TRUE(std::regex_match(err, std::regex("recompiled [0-9]+ instructions into [0-9]+ functions in "
                                                 "[0-9]+\\.[0-9]{2} s \\(analysis [0-9]+\\.[0-9]{2} s, "
                                                 "compile [0-9]+\\.[0-9]{2} s\\)\n")))
        << err;
    native_discard();
    gb.rom = nullptr;
}

// The start-up compilation runs beside the game: it compiles the image as it
// was when it started (the start stage and cheats patch gb.rom right after),
// registers nothing by itself and hands its code over through native_poll.
TEST(Native, StartCompilesBesideTheGameFromTheImageAsLoaded)
{
    Program p = sample_program();
    power_on(p);
    run_to_ram(false);
    const Gb interpreted = gb;

    power_on(p);
    native_start();
    native_discard(); // waits for the worker and drops its work
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr);

    testing::internal::CaptureStderr();
    native_start();
    uint8_t &count = p.rom[0x0157]; // ld b,$10: the loop count
    count = 0x08;
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0150), nullptr) << "nothing before native_poll";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dispatch_dirty && std::chrono::steady_clock::now() < deadline) {
        native_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dispatch_dirty) << "the code arrives with a rebuild request\n" << err;
    EXPECT_EQ(err.rfind("recompiled ", 0), 0u) << err;
    dispatch_rebuild();
    ASSERT_NE(dispatch_lookup(0, 0x0150), nullptr);

    count = 0x10;
    power_on(p);
    run_to_ram(true);
    expect_same_machine(gb, interpreted);
    native_discard();
    gb.rom = nullptr;
}

// A compilation that fails beside the game says so with start-up's note and
// leaves the game on the interpreter (a 16 KiB image is rejected).
TEST(Native, StartFailureLeavesTheInterpreter)
{
    std::vector<uint8_t> small(0x4000, 0x00);
    gb.rom = small.data();
    gb.rom_size = small.size();
    gb.rom_banks = 1;
    dispatch_rebuild(); // no request left over
    testing::internal::CaptureStderr();
    native_start();
    native_discard(); // waits for the worker
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "note: recompilation failed - running on the interpreter\n");
    EXPECT_FALSE(dispatch_dirty);
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0100), nullptr);
    gb.rom = nullptr;
    gb.rom_size = 0;
    gb.rom_banks = 0;
}

} // namespace
