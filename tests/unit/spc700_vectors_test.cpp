// The per-instruction SPC700 vectors (SingleStepTests spc700 v1, 30 cases per
// opcode): every opcode through spc_step on a flat 64 KiB bus; final
// registers, every listed RAM byte and the instruction's cycle count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "build_config.h"
#include "sgb/spc700.h"

using nlohmann::json;

namespace {

std::string vector_path(int opcode) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x.json", opcode);
    return std::string(QD_TESTDATA) + "/spc700-json/v1/" + name;
}

void load_state(const json &s) {
    std::memset(spc.ram, 0, sizeof spc.ram);
    spc.a = s["a"];
    spc.x = s["x"];
    spc.y = s["y"];
    spc.sp = s["sp"];
    spc.pc = s["pc"];
    spc.psw = s["psw"];
    spc.halted = false;
    for (const auto &cell : s["ram"]) spc.ram[cell[0].get<int>()] = cell[1].get<uint8_t>();
}

// Where this model deliberately differs from the vectors' model. SLEEP (0xEF)
// and STOP (0xFF): this model leaves PC on the instruction and halts, costing
// the table's 3 cycles (afterwards 2 per idle step); the vectors' core
// advances PC past the opcode and records 7 cycles of a processor that keeps
// stepping its halted state. Everything else is compared as recorded.
struct Deviation {
    int opcode;
    int pc_delta;  // PC after the instruction minus the vector's initial PC
    int cycles;
};
const Deviation deviations[] = {{0xEF, 0, 3}, {0xFF, 0, 3}};

const Deviation *deviation_for(int opcode) {
    for (const Deviation &d : deviations)
        if (d.opcode == opcode) return &d;
    return nullptr;
}

class SpcVectors : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { spc.flat_bus = true; }
    void TearDown() override { spc.flat_bus = false; }
};

TEST_P(SpcVectors, Opcode) {
    const int opcode = GetParam();
    std::ifstream in(vector_path(opcode));
    ASSERT_TRUE(in.good()) << vector_path(opcode);
    json cases = json::parse(in);
    ASSERT_FALSE(cases.empty());
    const Deviation *dev = deviation_for(opcode);
    int failures = 0;
    for (const json &c : cases) {
        const std::string name = c["name"];
        const json &ini = c["initial"];
        const json &fin = c["final"];
        load_state(ini);
        const uint16_t start_pc = spc.pc;
        int cycles = spc_step();
        bool ok = true;
        auto check = [&](const char *what, int got, int want) {
            if (got != want) {
                ok = false;
                ADD_FAILURE() << name << " (" << spc_mnemonic[opcode] << "): " << what << " = " << got
                              << ", expected " << want;
            }
        };
        check("a", spc.a, fin["a"]);
        check("x", spc.x, fin["x"]);
        check("y", spc.y, fin["y"]);
        check("sp", spc.sp, fin["sp"]);
        check("psw", spc.psw, fin["psw"]);
        if (dev) {
            check("pc", spc.pc, (uint16_t)(start_pc + dev->pc_delta));
            check("cycles", cycles, dev->cycles);
            check("halted", spc.halted, 1);
        } else {
            check("pc", spc.pc, fin["pc"]);
            check("cycles", cycles, (int)c["cycles"].size());
        }
        for (const auto &cell : fin["ram"]) {
            int addr = cell[0];
            char what[24];
            std::snprintf(what, sizeof what, "ram[%04X]", addr);
            check(what, spc.ram[addr], cell[1].get<int>());
        }
        if (!ok && ++failures >= 5) break;  // enough to diagnose
    }
}

INSTANTIATE_TEST_SUITE_P(Spc700, SpcVectors, ::testing::Range(0, 256), [](const auto &info) {
    char name[8];
    std::snprintf(name, sizeof name, "op%02X", info.param);
    return std::string(name);
});

// The cycle table against the vectors' recorded counts for instructions
// whose cost never depends on the operands (every case must agree).
TEST(SpcVectorsTable, BranchExtraIsTwo) {
    // BNE taken and not taken, from the vectors themselves.
    std::ifstream in(vector_path(0xD0));
    ASSERT_TRUE(in.good());
    json cases = json::parse(in);
    int taken = 0, not_taken = 0;
    for (const json &c : cases) {
        bool z = c["initial"]["psw"].get<int>() & SPC_Z;
        (z ? not_taken : taken) = (int)c["cycles"].size();
    }
    EXPECT_EQ(not_taken, spc_cycle_table[0xD0]);
    EXPECT_EQ(taken, spc_cycle_table[0xD0] + 2);
}

}  // namespace
