// Loops that only spend time: which code counts as one, and when whole turns
// may be counted at once. A wrong answer here changes the machine's timing;
// the equivalence suite's spin_wait ROM shows it on whole runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/interp.h"
#include "cpu/spin.h"
#include "gb.h"
#include "rom_machine.h"

namespace {

struct SpinTest : ::testing::Test {
    std::vector<uint8_t> rom;

    void SetUp() override
    {
        rom.assign(2 * 0x4000, 0x76); // halt everywhere: no loop of nops by accident
        power_on_rom(rom);
        gb.io[IO_IF] = 0;
        clock_reset();
    }

    void TearDown() override
    {
        clock_reset();
        trace_enabled = false;
        gb.rom = nullptr;
    }

    void place(uint16_t addr, const std::vector<uint8_t> &code)
    {
        uint8_t *at = addr < 0x8000 ? &rom[addr] : addr >= 0xFF80 ? &gb.hram[addr - 0xFF80] : &gb.wram[addr - 0xC000];
        std::memcpy(at, code.data(), code.size());
    }

    // The cycles counted at once from the loop at addr with `room` cycles
    // left before the next event, and the instructions counted with them.
    std::pair<int, uint64_t> skip(uint16_t addr, int room)
    {
        gb_clock.deferred = 100;
        gb_clock.budget = 100 + room + 1;
        R.pc = addr;
        const uint64_t before = interp_count;
        spin_skip(addr);
        return {gb_clock.deferred - 100, interp_count - before};
    }
};

struct Loop {
    const char *name;
    uint16_t addr;
    std::vector<uint8_t> code;
    int turn;  // T-cycles of a turn, 0: not such a loop
    int insns; // instructions of a turn
};

TEST_F(SpinTest, CountsWholeTurnsOfLoopsThatOnlyJumpBackOverNops)
{
    const Loop loops[] = {
        {"jr to itself", 0x0150, {0x18, 0xFE}, 12, 1},
        {"nop, jr back", 0x0150, {0x00, 0x18, 0xFD}, 16, 2},
        {"two nops, jp back", 0x0150, {0x00, 0x00, 0xC3, 0x50, 0x01}, 24, 3},
        {"in the switchable bank", 0x4100, {0x00, 0x18, 0xFD}, 16, 2},
        {"in work RAM", 0xC100, {0x18, 0xFE}, 12, 1},
        {"eight nops, jr back", 0x0150, {0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0xF6}, 44, 9},
        {"nine nops, jr back", 0x0150, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0xF5}, 0, 0},
        {"ld a,a, jr back", 0x0150, {0x7F, 0x18, 0xFD}, 0, 0},
        {"nop, jr elsewhere", 0x0150, {0x00, 0x18, 0xFC}, 0, 0},
        {"jr nz to itself", 0x0150, {0x20, 0xFE}, 0, 0},
        {"jp to the nop after the head", 0x0150, {0x00, 0x00, 0xC3, 0x51, 0x01}, 0, 0},
        {"on the last bytes of bank 0", 0x3FFE, {0x18, 0xFE}, 0, 0},
    };
    for (const Loop &l : loops) {
        SetUp();
        place(l.addr, l.code);
        const int room = 1000;
        auto [cycles, insns] = skip(l.addr, room);
        const int turns = l.turn ? room / l.turn : 0;
        EXPECT_EQ(cycles, turns * l.turn) << l.name;
        EXPECT_EQ(insns, (uint64_t)turns * (uint64_t)l.insns) << l.name;
        EXPECT_EQ(R.pc, l.addr) << l.name;
    }
}

// Only turns that end before the next event count, and only while the check
// before every instruction of them would find nothing.
TEST_F(SpinTest, CountsNothingWhereATurnCouldMeetAnEventOrAnInterrupt)
{
    struct Case {
        const char *name;
        int room;
        bool ime, pending, ei_delay, trace;
        int cycles;
    };
    const Case cases[] = {
        {"room for 83 turns", 1000, false, false, false, false, 996},
        {"room for exactly one turn", 12, false, false, false, false, 12},
        {"less room than a turn", 11, false, false, false, false, 0},
        {"an interrupt requested but IME clear", 1000, false, true, false, false, 996},
        {"IME set and nothing requested", 1000, true, false, false, false, 996},
        {"IME set and an interrupt requested", 1000, true, true, false, false, 0},
        {"EI just run", 1000, false, false, true, false, 0},
        {"tracing", 1000, false, false, false, true, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        place(0x0150, {0x18, 0xFE});
        R.ime = c.ime;
        R.ei_delay = c.ei_delay;
        gb.ie = 0x04;
        gb.io[IO_IF] = c.pending ? 0x04 : 0x00;
        trace_enabled = c.trace;
        EXPECT_EQ(skip(0x0150, c.room).first, c.cycles) << c.name;
        trace_enabled = false;
    }
}

// A register counted down to 0 by dec r and jr nz back to it: the turns
// before the one that reaches 0 count at once, leaving the register and the
// flags as the last dec counted left them.
TEST_F(SpinTest, CountsDownARegisterAsTheTurnsWould)
{
    struct Case {
        const char *name;
        uint16_t addr;
        std::vector<uint8_t> code;
        uint8_t value;
        int room;
        int turns;         // -1: not such a loop
        uint8_t flags_out; // with C set before
    };
    const Case cases[] = {
        {"dec a in high RAM, room for all", 0xFF86, {0x3D, 0x20, 0xFD}, 0x28, 1000, 39, 0x50},
        {"dec b in ROM, room for 6", 0x0150, {0x05, 0x20, 0xFD}, 0x28, 100, 6, 0x50},
        {"half borrow on the last dec", 0xC100, {0x0D, 0x20, 0xFD}, 0x28, 144, 9, 0x70},
        {"1: the next dec reaches 0", 0x0150, {0x3D, 0x20, 0xFD}, 0x01, 1000, 0, 0x10},
        {"0 wraps: 255 turns", 0x0150, {0x3D, 0x20, 0xFD}, 0x00, 5000, 255, 0x50},
        {"less room than a turn", 0x0150, {0x3D, 0x20, 0xFD}, 0x28, 15, 0, 0x10},
        {"dec (hl)", 0x0150, {0x35, 0x20, 0xFD}, 0x28, 1000, -1, 0x10},
        {"jr z", 0x0150, {0x3D, 0x28, 0xFD}, 0x28, 1000, -1, 0x10},
        {"jr nz elsewhere", 0x0150, {0x3D, 0x20, 0xFC}, 0x28, 1000, -1, 0x10},
        {"inc a", 0x0150, {0x3C, 0x20, 0xFD}, 0x28, 1000, -1, 0x10},
    };
    for (const Case &c : cases) {
        SetUp();
        place(c.addr, c.code);
        uint8_t *const regs[8] = {&R.b, &R.c, &R.d, &R.e, &R.h, &R.l, nullptr, &R.a};
        uint8_t *reg = regs[c.code[0] >> 3 & 7];
        uint8_t other = 0;
        if (!reg)
            reg = &other;
        *reg = c.value;
        R.f = 0x10;
        auto [cycles, insns] = skip(c.addr, c.room);
        const int turns = c.turns < 0 ? 0 : c.turns;
        EXPECT_EQ(cycles, 16 * turns) << c.name;
        EXPECT_EQ(insns, 2u * (uint64_t)turns) << c.name;
        EXPECT_EQ(*reg, (uint8_t)(c.value - turns)) << c.name;
        EXPECT_EQ(R.f, c.flags_out) << c.name;
        EXPECT_EQ(R.pc, c.addr) << c.name;
    }
}

TEST_F(SpinTest, CountsNoCountdownWhileAnInterruptWaitsOrATraceRuns)
{
    for (const bool trace : {false, true}) {
        SetUp();
        place(0xFF86, {0x3D, 0x20, 0xFD});
        R.a = 0x28;
        if (trace) {
            trace_enabled = true;
        } else {
            R.ime = 1;
            gb.ie = gb.io[IO_IF] = 0x01;
        }
        EXPECT_EQ(skip(0xFF86, 1000).first, 0) << (trace ? "tracing" : "interrupt");
        EXPECT_EQ(R.a, 0x28);
        trace_enabled = false;
    }
}

} // namespace
