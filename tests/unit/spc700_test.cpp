// SPC700 I/O map, timers, ports, SLEEP/STOP and spc_run.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "sgb/dsp.h"
#include "sgb/spc700.h"

namespace {

void fresh(std::initializer_list<uint8_t> program = {}, uint16_t at = 0x0400) {
    spc.flat_bus = false;
    std::memset(spc.ram, 0, sizeof spc.ram);
    for (SpcTimer &t : spc.timer) t.target = 0;
    spc.dsp_addr = 0;
    spc.div01 = spc.div2 = spc.div_dsp = 0;
    dsp_reset();
    spc_reset(at);
    uint16_t a = at;
    for (uint8_t b : program) spc.ram[a++] = b;
}

TEST(SpcIo, ResetState) {
    std::memset(spc.ram, 0x5A, sizeof spc.ram);
    spc.port_in[2] = 7;
    spc.port_out[1] = 9;
    spc.timer[1].enabled = true;
    spc.timer[1].target = 33;
    spc_reset(0x1234);
    EXPECT_EQ(spc.pc, 0x1234);
    EXPECT_EQ(spc.sp, 0xEF);
    EXPECT_EQ(spc.psw, 0x02);
    EXPECT_EQ(spc.a | spc.x | spc.y, 0);
    EXPECT_EQ(spc.ram[0x0000], 0x5A);  // untouched
    EXPECT_EQ(spc.ram[0x0001], 0);
    EXPECT_EQ(spc.ram[0x00EF], 0);
    EXPECT_EQ(spc.ram[0x00F0], 0x5A);
    EXPECT_EQ(spc.port_in[2], 0);
    EXPECT_EQ(spc.port_out[1], 0);
    EXPECT_FALSE(spc.timer[1].enabled);
    EXPECT_EQ(spc.timer[1].target, 33);  // targets are kept
}

TEST(SpcIo, ReadMap) {
    fresh();
    spc.ram[0xF0] = spc.ram[0xF1] = spc.ram[0xFA] = 0x77;
    spc.ram[0xF8] = 0x12;
    spc.ram[0xF9] = 0x34;
    spc.ram[0xFFC0] = 0x56;
    EXPECT_EQ(spc_bus_read(0xF0), 0);
    EXPECT_EQ(spc_bus_read(0xF1), 0);
    EXPECT_EQ(spc_bus_read(0xFA), 0);
    EXPECT_EQ(spc_bus_read(0xF8), 0x12);
    EXPECT_EQ(spc_bus_read(0xF9), 0x34);
    EXPECT_EQ(spc_bus_read(0xFFC0), 0x56);  // no IPL ROM
    spc_write_port(5, 0xAB);                // port number AND 3
    EXPECT_EQ(spc_bus_read(0xF5), 0xAB);
    EXPECT_EQ(spc.ram[0xF5], 0);  // ports live outside RAM
}

TEST(SpcIo, WriteMap) {
    fresh();
    spc_bus_write(0xF6, 0x42);
    EXPECT_EQ(spc_read_port(2), 0x42);
    EXPECT_EQ(spc_read_port(6), 0x42);
    EXPECT_EQ(spc.ram[0xF6], 0x42);  // every write also reaches RAM
    EXPECT_EQ(spc_bus_read(0xF6), 0);  // reads see the input port
    spc_bus_write(0xFB, 99);
    EXPECT_EQ(spc.timer[1].target, 99);
    spc_write_port(0, 1);
    spc_write_port(1, 2);
    spc_write_port(2, 3);
    spc_write_port(3, 4);
    spc_bus_write(0xF1, 0x10);
    EXPECT_EQ(spc_bus_read(0xF4), 0);
    EXPECT_EQ(spc_bus_read(0xF5), 0);
    EXPECT_EQ(spc_bus_read(0xF6), 3);
    spc_bus_write(0xF1, 0x20);
    EXPECT_EQ(spc_bus_read(0xF6), 0);
    EXPECT_EQ(spc_bus_read(0xF7), 0);
}

TEST(SpcIo, DspAddressAndData) {
    fresh();
    spc_bus_write(0xF2, 0x0C);
    EXPECT_EQ(spc_bus_read(0xF2), 0x0C);
    spc_bus_write(0xF3, 0x55);
    EXPECT_EQ(dsp_read(0x0C), 0x55);
    EXPECT_EQ(spc_bus_read(0xF3), 0x55);
    // Addresses 0x80-0xFF: writes reach RAM only, reads mirror 0x00-0x7F.
    spc_bus_write(0xF2, 0x8C);
    spc_bus_write(0xF3, 0x99);
    EXPECT_EQ(dsp_read(0x0C), 0x55);
    EXPECT_EQ(spc.ram[0xF3], 0x99);
    EXPECT_EQ(spc_bus_read(0xF3), 0x55);
}

TEST(SpcTimers, ReadClearsOutput) {
    fresh();
    spc_bus_write(0xFA, 1);     // timer 0 target 1: one output step per 128 cycles
    spc_bus_write(0xF1, 0x01);
    spc.halted = true;          // idle steps of 2 cycles
    spc_run(128 * 3);
    EXPECT_EQ(spc_bus_read(0xFD), 3);
    EXPECT_EQ(spc_bus_read(0xFD), 0);
}

TEST(SpcTimers, OutputIsFourBits) {
    fresh();
    spc_bus_write(0xFC, 1);  // timer 2: 16-cycle ticks
    spc_bus_write(0xF1, 0x04);
    spc.halted = true;
    spc_run(16 * 17);
    EXPECT_EQ(spc_bus_read(0xFF), 1);  // 17 wraps to 1
}

TEST(SpcTimers, ReenableDoesNotReset) {
    fresh();
    spc_bus_write(0xFB, 4);
    spc_bus_write(0xF1, 0x02);
    spc.halted = true;
    spc_run(128 * 6);  // counter 2, output 1
    EXPECT_EQ(spc.timer[1].counter, 2);
    spc_bus_write(0xF1, 0x02);  // enabling a running timer: nothing changes
    EXPECT_EQ(spc.timer[1].counter, 2);
    EXPECT_EQ(spc.timer[1].output, 1);
    spc_bus_write(0xF1, 0x00);
    spc_bus_write(0xF1, 0x02);  // enabling a stopped one resets it
    EXPECT_EQ(spc.timer[1].counter, 0);
    EXPECT_EQ(spc.timer[1].output, 0);
}

TEST(SpcTimers, TargetZeroMeans256) {
    fresh();
    spc_bus_write(0xFC, 0);
    spc_bus_write(0xF1, 0x04);
    spc.halted = true;
    spc_run(16 * 255);
    EXPECT_EQ(spc.timer[2].output, 0);
    spc_run(16);
    EXPECT_EQ(spc.timer[2].output, 1);
}

TEST(SpcTimers, DisabledTimersStayStill) {
    fresh();
    spc.halted = true;
    spc_run(10000);
    for (int i = 0; i < 3; i++) EXPECT_EQ(spc.timer[i].output, 0);
}

TEST(SpcRun, DspEvery32CyclesWhileSleeping) {
    fresh({0xEF});  // SLEEP
    spc_run(3);
    EXPECT_TRUE(spc.halted);
    EXPECT_EQ(spc.pc, 0x0400);  // PC stays on the instruction
    // 3 cycles so far; 32 * 100 - 3 more make 100 DSP frames.
    spc_run(32 * 100 - 3);
    EXPECT_EQ(dsp.ring_count, 100u);
    spc_bus_write(0xFC, 1);
    spc_bus_write(0xF1, 0x04);
    spc_run(16 * 5);
    EXPECT_EQ(spc.timer[2].output, 5);  // timers keep running too
    spc_jump(0x0500);
    EXPECT_FALSE(spc.halted);
    EXPECT_EQ(spc.pc, 0x0500);
}

TEST(SpcRun, OvershootIsNotCarried) {
    fresh({0x9E});  // DIV: 12 cycles
    spc_run(1);
    EXPECT_EQ(spc.pc, 0x0401);
    EXPECT_EQ(spc.div_dsp, 12);
}

TEST(SpcRun, ProgramTalksToPortsAndDsp) {
    // MOV A,$F4 ; MOV $F5,A ; MOV $F2,#$0C ; MOV $F3,#$7F ; STOP
    fresh({0xE4, 0xF4, 0xC4, 0xF5, 0x8F, 0x0C, 0xF2, 0x8F, 0x7F, 0xF3, 0xFF});
    spc_write_port(0, 0x3C);
    spc_run(40);
    EXPECT_EQ(spc_read_port(1), 0x3C);
    EXPECT_EQ(dsp_read(0x0C), 0x7F);
    EXPECT_TRUE(spc.halted);
}

TEST(SpcRun, InstructionFetchSeesIo) {
    // JMP $00F4: the opcode is fetched from input port 0.
    fresh({0x5F, 0xF4, 0x00});
    spc_write_port(0, 0xBC);  // INC A
    spc.ram[0xF4] = 0x00;     // NOP in RAM, not seen
    spc_run(1);
    spc_run(1);
    EXPECT_EQ(spc.a, 1);
}

TEST(SpcRun, TakenBranchCostsTwoMore) {
    fresh({0xF0, 0x02});  // BEQ +2 with Z set (PSW 0x02 after reset)
    EXPECT_EQ(spc_step(), 4);
    EXPECT_EQ(spc.pc, 0x0404);
    fresh({0xD0, 0x02});  // BNE not taken
    EXPECT_EQ(spc_step(), 2);
    fresh({0x2F, 0x02});  // BRA: always 4
    EXPECT_EQ(spc_step(), 4);
}

TEST(SpcOps, DivOverflowFormula) {
    fresh({0x9E});
    spc.y = 0x90;
    spc.a = 0x00;
    spc.x = 0x10;  // Y >= 2X
    spc_step();
    unsigned ya = 0x9000, x = 0x10;
    EXPECT_EQ(spc.a, (uint8_t)(255 - (ya - 512 * x) / (256 - x)));
    EXPECT_EQ(spc.y, (uint8_t)(x + (ya - 512 * x) % (256 - x)));
    EXPECT_TRUE(spc.psw & SPC_V);
    fresh({0x9E});
    spc.y = 0x12;
    spc.x = 0x00;  // X = 0 takes the second formula: no division by zero
    spc_step();
    EXPECT_EQ(spc.a, (uint8_t)(255 - 0x1200 / 256));
}

TEST(SpcOps, TcallAndPcall) {
    fresh({0x31, 0x4F, 0x20});  // TCALL 3 ; (PCALL $20 later)
    spc.ram[0xFFDE - 6] = 0x00;
    spc.ram[0xFFDF - 6] = 0x06;
    spc_step();
    EXPECT_EQ(spc.pc, 0x0600);
    EXPECT_EQ(spc.sp, 0xED);
    EXPECT_EQ(spc.ram[0x01EF], 0x04);
    EXPECT_EQ(spc.ram[0x01EE], 0x01);
    spc.pc = 0x0401;
    spc_step();
    EXPECT_EQ(spc.pc, 0xFF20);
}

TEST(SpcOps, DirectPageOneAndWrap) {
    // SETP ; MOV A,$FF+X (X = 2 wraps to $0101)
    fresh({0x40, 0xF4, 0xFF});
    spc.x = 2;
    spc.ram[0x0101] = 0x66;
    spc.ram[0x0201] = 0x11;
    spc_step();
    spc_step();
    EXPECT_EQ(spc.a, 0x66);
}

}  // namespace
