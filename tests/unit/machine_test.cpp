// Memory map, bank controller, timer and the interrupt check, exercised on a
// ROM synthesised in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "apu.h"
#include "cpu/opcodes.h"
#include "cpu_ops.h"
#include "gb.h"

namespace {

// A fresh machine over a zero-filled ROM of `banks` banks and the given RAM
// size byte; each bank's first byte holds its number.
struct MachineTest : ::testing::Test {
    // gb.rom points into this vector, so it must not be resized or freed while the machine is in
    // use; boot() sets the pointer again after each refill.
    std::vector<uint8_t> rom;

    void boot(unsigned banks, uint8_t ram_byte = 0)
    {
        rom.assign((size_t)banks * 0x4000, 0);
        for (unsigned b = 0; b < banks; b++)
            rom[(size_t)b * 0x4000] = (uint8_t)b;
        // The size byte is stored in the header, but gb.sram_size is worked out here as well: 0
        // gives none, 1 gives 2 KiB, 2 gives 8 KiB and anything else 32 KiB.
        rom[0x149] = ram_byte;
        opt.headless = true;
        opt.sgb = false;
        gb.rom = rom.data();
        gb.rom_size = rom.size();
        gb.rom_banks = banks;
        gb.sram_size = ram_byte == 0 ? 0 : ram_byte == 1 ? 0x800 : ram_byte == 2 ? 0x2000 : 0x8000;
        gb.sram_enabled = false;
        gb.sram_dirty = false;
        gb.sram_flush_request = false;
        gb.ie = 0;
        memset(gb.sram, 0, sizeof gb.sram);
        memset(gb.buttons, 0, sizeof gb.buttons);
        mem_reset();
        gb.io[IO_LCDC] = 0; // keep the picture processor out of timer tests
        cpu_reset();
    }

    // gb is global and outlives the fixture, whose vector is freed after each test, so the pointer
    // is cleared.
    void TearDown() override { gb.rom = nullptr; }
};

TEST_F(MachineTest, RomBankSelection)
{
    boot(64);
    // The bank is hi * 32 + lo, with a lo of 0 taken as 1: lo 0x10, hi 1 gives 0x30, while lo 0,
    // hi 1 gives 0x21. In the last case 0x41 exceeds the 64 banks and wraps to 1.
    struct {
        uint8_t lo, hi;
        unsigned bank;
    } cases[] = {{0x00, 0, 1}, {0x01, 0, 1}, {0x05, 0, 5}, {0x1F, 0, 31}, {0x00, 1, 0x21}, {0x10, 1, 0x30},
                 {0x00, 2, 0x41 % 64}};
    for (auto c : cases) {
        // Both registers keep their values between cases, so each case writes both before
        // checking.
        mem_write(0x4000, c.hi);
        mem_write(0x2000, c.lo);
        EXPECT_EQ(gb.rom_bank, c.bank) << "lo " << (int)c.lo << " hi " << (int)c.hi;
        EXPECT_EQ(mem_read(0x4000), (uint8_t)c.bank);
    }
    boot(4);
    mem_write(0x2000, 0x06);
    EXPECT_EQ(gb.rom_bank, 2u) << "bank numbers wrap modulo the bank count";
}

TEST_F(MachineTest, CartridgeRamEnableAndFlushRequest)
{
    boot(2, 2);
    EXPECT_EQ(mem_read(0xA000), 0xFF);
    mem_write(0xA000, 0x12);
    EXPECT_FALSE(gb.sram_dirty) << "writes to disabled RAM are dropped";
    mem_write(0x0000, 0x0A);
    mem_write(0xA000, 0x34);
    EXPECT_EQ(mem_read(0xA000), 0x34);
    EXPECT_TRUE(gb.sram_dirty);
    // The RAM is still dirty here; only switching it off turns the dirty mark into a flush
    // request.
    mem_write(0x0000, 0x0A);
    EXPECT_FALSE(gb.sram_flush_request) << "re-enabling requests nothing";
    mem_write(0x0000, 0x00);
    EXPECT_TRUE(gb.sram_flush_request);
    EXPECT_FALSE(gb.sram_dirty);
    EXPECT_EQ(mem_read(0xA000), 0xFF);
}

TEST_F(MachineTest, SmallRamRepeatsAndRamBanks)
{
    boot(2, 1);
    mem_write(0x0000, 0x0A);
    mem_write(0xA001, 0x77);
    EXPECT_EQ(mem_read(0xA801), 0x77) << "2 KiB of RAM repeats every 2 KiB";
    boot(4, 3);
    mem_write(0x0000, 0x0A);
    // Mode 1 lets the register at 0x4000 select the RAM bank, so bank 2 starts at 2 * 0x2000 =
    // 0x4000 in gb.sram. Back in mode 0, bank 0 is used although the register was not rewritten.
    mem_write(0x6000, 0x01);
    mem_write(0x4000, 0x02);
    EXPECT_EQ(gb.ram_bank, 2u);
    mem_write(0xA000, 0x55);
    EXPECT_EQ(gb.sram[0x4000], 0x55);
    mem_write(0x6000, 0x00);
    EXPECT_EQ(gb.ram_bank, 0u);
}

TEST_F(MachineTest, IoReadMasksAndUnmappedAreas)
{
    boot(2);
    // Unused bits read as ones: the interrupt flags give 0xE0 | 0x01, and STAT gives 0x80 plus the
    // coincidence bit 0x04 and mode 1.
    struct {
        uint16_t addr;
        uint8_t expect;
    } cases[] = {{0xFF4D, 0xFF}, {0xFF70, 0xFF}, {0xFEA0, 0x00}, {0xFF07, 0xF8}, {0xFF0F, 0xE1}, {0xFF41, 0x85}};
    for (auto c : cases)
        EXPECT_EQ(mem_read(c.addr), c.expect) << std::hex << c.addr;
    uint8_t ly = gb.io[IO_LY];
    mem_write(0xFF44, 0x99);
    EXPECT_EQ(gb.io[IO_LY], ly);
    mem_write(0xE123, 0x42);
    EXPECT_EQ(mem_read(0xC123), 0x42) << "echo RAM";
    mem_write(0xFF41, 0xFF);
    EXPECT_EQ(gb.io[IO_STAT] & 0x07, 0x05) << "the game cannot write the mode and coincidence bits";
}

TEST_F(MachineTest, SerialTransferCompletesAtOnce)
{
    boot(2);
    mem_write(0xFF01, 0x42);
    // 0x81 starts a transfer on the internal clock. With no partner the byte received is 0xFF, and
    // the start bit reads back clear, hence 0x7F.
    mem_write(0xFF02, 0x81);
    EXPECT_EQ(mem_read(0xFF01), 0xFF);
    EXPECT_EQ(mem_read(0xFF02), 0x7F);
    EXPECT_TRUE(gb.io[IO_IF] & INT_SERIAL);
}

TEST_F(MachineTest, JoypadSelectionAndOppositeDirections)
{
    boot(2);
    // The low four bits hold directions and the high four buttons, 1 meaning pressed, whereas the
    // register reads 0 for pressed. With buttons selected, A clears bit 0: 0xD0 | 0x0E = 0xDE.
    gb.buttons[0] = 0x01 | 0x02 | 0x10; // right + left + A
    mem_write(0xFF00, 0x20);            // directions
    EXPECT_EQ(mem_read(0xFF00), 0xEF) << "left and right together read as neither";
    mem_write(0xFF00, 0x10); // buttons
    EXPECT_EQ(mem_read(0xFF00), 0xDE);
    mem_write(0xFF00, 0x30);
    EXPECT_EQ(mem_read(0xFF00), 0xFF);
    opt.sgb = true;
    EXPECT_EQ(mem_read(0xFF00), 0xFF) << "player 1's ID is 0xF";
    opt.sgb = false;
}

TEST_F(MachineTest, OamDmaCopiesAtOnce)
{
    // work RAM, its last page, its echo and video RAM
    for (const uint8_t page : {0xC1, 0xDF, 0xE1, 0x80}) {
        boot(2);
        for (int i = 0; i < 0xA0; i++) {
            // Page 0xE1 is the echo of 0xC1, so both read the bytes at work RAM offset 0x100.
            gb.wram[(page == 0xDF ? 0x1F00 : 0x100) + i] = (uint8_t)(i ^ 0x5A);
            gb.vram[i] = (uint8_t)(i ^ 0x5A);
        }
        mem_write(0xFF46, page);
        for (int i = 0; i < 0xA0; i++)
            ASSERT_EQ(gb.oam[i], (uint8_t)(i ^ 0x5A)) << std::hex << (int)page << " " << i;
        EXPECT_EQ(gb.io[IO_DMA], page);
    }
}

TEST_F(MachineTest, TimerEdges)
{
    boot(2);
    gb.div_counter = 0;
    // TAC 5 counts once every 16 cycles: 24 cycles from zero pass one edge, and 8 more reach 32,
    // the second.
    gb.io[IO_TAC] = 0x05;
    gb.io[IO_TIMA] = 0;
    timer_tick(24);
    EXPECT_EQ(gb.io[IO_TIMA], 1);
    timer_tick(8);
    EXPECT_EQ(gb.io[IO_TIMA], 2);

    gb.io[IO_TIMA] = 0xFF;
    gb.io[IO_TMA] = 0xAB;
    gb.io[IO_IF] = 0;
    // Four cycles from 0x000C reach 0x0010, the edge that makes TIMA overflow.
    gb.div_counter = 0x000C;
    timer_tick(4);
    EXPECT_EQ(gb.io[IO_TIMA], 0xAB) << "reloads from TMA in the same step";
    EXPECT_TRUE(gb.io[IO_IF] & INT_TIMER);

    gb.io[IO_TAC] = 0x01; // disabled
    gb.io[IO_TIMA] = 7;
    gb.div_counter = 0xFFFC;
    timer_tick(4);
    EXPECT_EQ(gb.div_counter, 0);
    EXPECT_EQ(gb.io[IO_TIMA], 7);
    mem_write(0xFF04, 0x12);
    EXPECT_EQ(mem_read(0xFF04), 0);
}

// The clock merges ticks and the sound unit places the samples inside them
// on the promise that no tick is longer than APU_TICK_MAX (an instruction,
// the 20-cycle interrupt dispatch, a step of HALT).
TEST(ClockTicks, EveryInstructionFitsTheMergedTick)
{
    for (const OpInfo *table : {op_table, op_table_cb})
        for (int op = 0; op < 256; op++) {
            // Conditional instructions have a second cycle count for the taken path, so both are
            // checked.
            EXPECT_LE(table[op].cycles, APU_TICK_MAX) << (table == op_table ? "" : "CB ") << op;
            EXPECT_LE(table[op].cycles_taken, APU_TICK_MAX) << (table == op_table ? "" : "CB ") << op;
        }
}

TEST_F(MachineTest, ResetRegistersByModel)
{
    boot(2);
    // The model takes effect in cpu_reset, so each change of opt.sgb needs a reset after it.
    opt.sgb = true;
    cpu_reset();
    EXPECT_EQ(R.c, 0x14);
    EXPECT_EQ(HL, 0xC060);
    EXPECT_EQ(R.f, 0x00);
    opt.sgb = false;
    cpu_reset();
    EXPECT_EQ(R.c, 0x13);
    EXPECT_EQ(HL, 0x014D);
    EXPECT_EQ(R.f, 0xB0);
    EXPECT_EQ(gb.rom_bank, 1u);
    EXPECT_EQ(gb.div_counter, 0xABCC);
}

TEST_F(MachineTest, InterruptCheck)
{
    boot(2);
    R.sp = 0xD000;
    R.ime = 1;
    // VBlank (bit 0) and timer (bit 2) are both pending. The lower bit wins, so the jump goes to
    // 0x40 and only 0x04 stays requested.
    gb.ie = 0x05;
    gb.io[IO_IF] = 0x05;
    // Ticks are merged, so pending ones must be settled before gb.cycles is read, or they would
    // count towards the 20.
    gb_sync();
    uint64_t before = gb.cycles;
    EXPECT_TRUE(irq_check(0x1234));
    EXPECT_EQ(R.pc, 0x40);
    EXPECT_EQ(gb.io[IO_IF], 0x04);
    gb_sync(); // the units (and gb.cycles) catch up
    EXPECT_EQ(gb.cycles - before, 20u);
    EXPECT_EQ(R.ime, 0);
    EXPECT_EQ(pop16(), 0x1234);

    // EI delay: the boundary right after EI takes nothing
    R.ime = 0;
    // The first check only turns IME on; the second takes the timer interrupt still pending from
    // above, at 0x50.
    R.ei_delay = 1;
    EXPECT_FALSE(irq_check(0x2000));
    EXPECT_EQ(R.ime, 1);
    EXPECT_TRUE(irq_check(0x2001));
    EXPECT_EQ(R.pc, 0x50);
}

TEST_F(MachineTest, ArithmeticHelpers)
{
    boot(2);
    // Flags are Z 0x80, N 0x40, H 0x20 and C 0x10. For adc, 0x00 + 0xFF + carry is 0x100, leaving
    // 0 with Z, H and C set: 0xB0.
    struct {
        void (*op)();
        uint8_t a, f, want_a, want_f;
        const char *what;
    } cases[] = {
        {[] { alu_sub(0x01); }, 0x10, 0x00, 0x0F, 0x60, "sub half borrow"},
        {[] { alu_adc(0xFF); }, 0x00, 0x10, 0x00, 0xB0, "adc wraps with carry"},
        {[] { daa(); }, 0x7D, 0x00, 0x83, 0x00, "daa after addition"},
        {[] { daa(); }, 0x4B, 0x60, 0x45, 0x40, "daa after subtraction"},
    };
    for (auto &c : cases) {
        R.a = c.a;
        R.f = c.f;
        c.op();
        EXPECT_EQ(R.a, c.want_a) << c.what;
        EXPECT_EQ(R.f, c.want_f) << c.what;
    }
    // H and C come from the low byte: 0xF8 + 8 carries out of bit 3 and bit 7. Z ends up clear
    // although the result is zero.
    R.sp = 0xFFF8;
    R.f = 0x80;
    EXPECT_EQ(sp_plus_e(8), 0x0000);
    EXPECT_EQ(R.f, 0x30);
}

} // namespace
