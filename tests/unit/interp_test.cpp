// The interpreter's own paths on a ROM synthesised in memory: operand bytes
// read straight from ROM and work RAM up to a region's end and through the
// memory map beyond it, and the run loop's stops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/interp.h"
#include "gb.h"
#include "rom_machine.h"

namespace {

void native_stub() {}

struct InterpTest : ::testing::Test {
    std::vector<uint8_t> rom;

    void SetUp() override
    {
        rom.assign(4 * 0x4000, 0); // nop everywhere
        opt.fallback_log = nullptr;
        power_on_rom(rom);
        gb.io[IO_LCDC] = 0;
        dispatch_dirty = false;
    }

    void TearDown() override
    {
        gb_sync();
        dispatch_dirty = false;
        gb.rom = nullptr;
    }

    // A byte where the processor sees it at addr, ROM included.
    void poke(uint16_t addr, uint8_t v)
    {
        if (addr < 0x4000)
            rom[addr] = v;
        else if (addr < 0x8000)
            rom[(size_t)gb.rom_bank * 0x4000 + (addr - 0x4000)] = v;
        else if (addr < 0xA000)
            gb.vram[addr - 0x8000] = v;
        else if (addr >= 0xC000 && addr < 0xE000)
            gb.wram[addr - 0xC000] = v;
        else if (addr >= 0xE000 && addr < 0xFE00)
            gb.wram[addr - 0xE000] = v;
        else if (addr >= 0xFF80 && addr < 0xFFFF)
            gb.hram[addr - 0xFF80] = v;
        else
            FAIL() << "no poke for " << addr;
    }
};

// Each instruction sits at or next to the end of a region; the bytes past
// the end belong to the next region (the mapped bank, video RAM, echo RAM).
TEST_F(InterpTest, OperandsAcrossRegionEnds)
{
    struct {
        uint16_t pc;
        uint8_t bytes[3];
        uint16_t want; // A for ld a,n8; BC or HL for the 16-bit loads
        const char *what;
    } cases[] = {
        {0x3FFD, {0x01, 0x11, 0x22}, 0x2211, "ld bc: last three bytes of bank 0"},
        {0x3FFE, {0x01, 0x33, 0x44}, 0x4433, "ld bc: high byte from the mapped bank"},
        {0x3FFF, {0x3E, 0x77}, 0x77, "ld a: operand from the mapped bank"},
        {0x7FFD, {0x01, 0x55, 0x66}, 0x6655, "ld bc: last three bytes of the mapped bank"},
        {0x7FFE, {0x21, 0x34, 0x12}, 0x1234, "ld hl: high byte from video RAM"},
        {0xDFFD, {0x01, 0xCD, 0xAB}, 0xABCD, "ld bc: last three bytes of work RAM"},
        {0xDFFE, {0x01, 0x88, 0x99}, 0x9988, "ld bc: high byte from echo RAM"},
        {0xDFFF, {0x3E, 0x5A}, 0x5A, "ld a: operand from echo RAM"},
        {0xFF80, {0x3E, 0xA5}, 0xA5, "ld a: from high RAM"},
    };
    mem_write(0x2000, 2);
    ASSERT_EQ(gb.rom_bank, 2u);
    for (const auto &c : cases) {
        const int length = c.bytes[0] == 0x3E ? 2 : 3;
        for (int i = 0; i < length; i++)
            poke((uint16_t)(c.pc + i), c.bytes[i]);
        R.pc = c.pc;
        interp_step();
        uint16_t got = c.bytes[0] == 0x3E ? R.a : c.bytes[0] == 0x21 ? (uint16_t)(R.h << 8 | R.l)
                                                                    : (uint16_t)(R.b << 8 | R.c);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(R.pc, (uint16_t)(c.pc + length)) << c.what;
    }
}

// A push and a pop whose two bytes straddle a region's end: each byte goes
// where the memory map sends it, whether or not the other lies in plain RAM.
TEST_F(InterpTest, PushAndPopAcrossRegionEnds)
{
    struct {
        uint16_t sp;
        uint8_t hi, lo; // as the memory map reads them back at sp - 1 and sp - 2
        const char *what;
    } cases[] = {
        {0xE000, 0x12, 0x34, "the last two bytes of work RAM"},
        {0xE001, 0x12, 0x34, "high byte into echo RAM"},
        {0xC001, 0x12, 0xFF, "low byte into absent cartridge RAM"},
        {0xFF82, 0x12, 0x34, "the first two bytes of high RAM"},
        {0x0000, 0x12, 0x34, "high byte into the interrupt enable register"},
    };
    for (const auto &c : cases) {
        R.b = 0x12;
        R.c = 0x34;
        R.sp = c.sp;
        poke(0x0150, 0xC5); // push bc
        poke(0x0151, 0xD1); // pop de
        R.pc = 0x0150;
        interp_step();
        EXPECT_EQ(R.sp, (uint16_t)(c.sp - 2)) << c.what;
        EXPECT_EQ(mem_read((uint16_t)(c.sp - 1)), c.hi) << c.what;
        EXPECT_EQ(mem_read((uint16_t)(c.sp - 2)), c.lo) << c.what;
        interp_step();
        EXPECT_EQ(R.sp, c.sp) << c.what;
        EXPECT_EQ((uint16_t)(R.d << 8 | R.e), (uint16_t)(c.hi << 8 | c.lo)) << c.what;
    }
    EXPECT_EQ(gb.ie, 0x12);
    EXPECT_EQ(gb.wram[0], 0x12) << "echo RAM is work RAM";
}

// The loop returns when a transfer of control lands on native code in the
// current bank, never for the bank-0 slots while bank 0 is mapped at
// 0x4000, and runs on through straight code that has a translation.
TEST_F(InterpTest, RunStopsWhereAJumpLandsOnNativeCode)
{
    std::vector<GenFn> table(rom.size(), nullptr);
    table[0x0151] = native_stub; // reached by running on: not taken
    table[0x0154] = native_stub;
    rom[0x0152] = 0x18; // jr 0x0154
    rom[0x0153] = 0x00;
    R.pc = 0x0150;
    uint64_t before = interp_count;
    interp_run(table.data());
    EXPECT_EQ(R.pc, 0x0154);
    EXPECT_EQ(interp_count - before, 3u) << "two nops and the jr";

    mem_write(0x2000, 4); // bank 4 of 4 wraps to bank 0
    ASSERT_EQ(gb.rom_bank, 0u);
    table[0x0010] = native_stub; // address 0x0010, which 0x4010 also shows
    rom[0x000C] = 0x18;          // jr 0x4010
    rom[0x000D] = 0x02;
    rom[0x0012] = 0xC3; // jp 0x0154
    rom[0x0013] = 0x54;
    rom[0x0014] = 0x01;
    R.pc = 0x400C;
    before = interp_count;
    interp_run(table.data());
    EXPECT_EQ(R.pc, 0x0154);
    EXPECT_EQ(interp_count - before, 4u) << "the jr, two nops and the jp, nothing taken at 0x4010";
}

// A rebuild request (code compiled beside the game arrives with one) ends
// the loop after the instruction, with a table or without one.
TEST_F(InterpTest, RunReturnsForARebuildAfterOneInstruction)
{
    std::vector<GenFn> table(rom.size(), nullptr);
    for (GenFn const *t : {(GenFn const *)table.data(), (GenFn const *)nullptr}) {
        R.pc = 0x0150;
        dispatch_dirty = true;
        uint64_t before = interp_count;
        interp_run(t);
        EXPECT_EQ(interp_count - before, 1u) << (t ? "with" : "without") << " a table";
        EXPECT_EQ(R.pc, 0x0151);
    }
}

} // namespace
