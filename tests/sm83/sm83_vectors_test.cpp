// The per-instruction SM83 vectors: every opcode of both tables through the
// real interpreter; registers, memory and the instruction's cycle total.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "build_config.h"
#include "flat_bus.h"
#include "gb.h"

using nlohmann::json;

namespace {

std::string vector_path(int opcode, bool cb)
{
    char name[32];
    if (cb)
        snprintf(name, sizeof name, "cb %02x.json", opcode);
    else
        snprintf(name, sizeof name, "%02x.json", opcode);
    return std::string(QD_TESTDATA) + "/sm83-json/v1/" + name;
}

void load_state(const json &s)
{
    memset(&bus, 0, sizeof bus);
    gb = Gb{};
    gb_clock = GbClock{};
    // the interpreter fetches from the ROM image: let it be the flat bus
    gb.rom = bus.mem;
    gb.rom_low = bus.mem;
    gb.rom_size = sizeof bus.mem;
    gb.rom_bank = 1;
    R.a = s["a"];
    R.f = s["f"];
    R.b = s["b"];
    R.c = s["c"];
    R.d = s["d"];
    R.e = s["e"];
    R.h = s["h"];
    R.l = s["l"];
    R.sp = s["sp"];
    R.pc = s["pc"];
    R.ime = s["ime"];
    gb.ie = s.value("ie", 0);
    // nothing pending: the vectors test single instructions, not interrupts
    gb.io[IO_IF] = 0;
    for (const auto &cell : s["ram"])
        flat_write((uint16_t)cell[0].get<int>(), cell[1].get<uint8_t>());
}

// Where this machine deliberately differs from the vectors' model: STOP is a
// two-byte, four-cycle instruction that does not wait, and HALT costs its own
// four cycles before waiting (the flat bus has nothing to wait for).
struct Deviation {
    int opcode;
    int length;
    int cycles;
};

const Deviation DEVIATIONS[] = {{0x10, 2, 4}, {0x76, 1, 4}};

const Deviation *deviation(int opcode)
{
    for (const Deviation &d : DEVIATIONS)
        if (d.opcode == opcode)
            return &d;
    return nullptr;
}

void run_file(int opcode, bool cb)
{
    std::ifstream in(vector_path(opcode, cb));
    ASSERT_TRUE(in) << vector_path(opcode, cb);
    json cases = json::parse(in);
    for (const auto &c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        load_state(c["initial"]);
        interp_step();
        const json &f = c["final"];
        EXPECT_EQ(R.a, f["a"].get<int>());
        EXPECT_EQ(R.f, f["f"].get<int>());
        EXPECT_EQ(R.b, f["b"].get<int>());
        EXPECT_EQ(R.c, f["c"].get<int>());
        EXPECT_EQ(R.d, f["d"].get<int>());
        EXPECT_EQ(R.e, f["e"].get<int>());
        EXPECT_EQ(R.h, f["h"].get<int>());
        EXPECT_EQ(R.l, f["l"].get<int>());
        EXPECT_EQ(R.sp, f["sp"].get<int>());
        const Deviation *dev = cb ? nullptr : deviation(opcode);
        if (dev)
            EXPECT_EQ(R.pc, (uint16_t)(c["initial"]["pc"].get<int>() + dev->length));
        else
            EXPECT_EQ(R.pc, f["pc"].get<int>());
        EXPECT_EQ(R.ime, f["ime"].get<int>());
        for (const auto &cell : f["ram"])
            EXPECT_EQ(flat_read((uint16_t)cell[0].get<int>()), cell[1].get<int>()) << "address " << cell[0];
        EXPECT_EQ(bus.cycles, dev ? dev->cycles : 4 * (int)c["cycles"].size());
        EXPECT_FALSE(bus.illegal);
    }
}

// The undefined opcodes and the prefix byte itself have no vectors.
std::vector<int> unprefixed_opcodes()
{
    static const int none[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD, 0xCB};
    std::vector<int> ops;
    for (int op = 0; op < 256; op++)
        if (std::find(std::begin(none), std::end(none), op) == std::end(none))
            ops.push_back(op);
    return ops;
}

std::string opcode_name(const ::testing::TestParamInfo<int> &i)
{
    char n[8];
    snprintf(n, sizeof n, "op%02X", i.param);
    return n;
}

class Sm83Vectors : public ::testing::TestWithParam<int> {};
class Sm83CbVectors : public ::testing::TestWithParam<int> {};

TEST_P(Sm83Vectors, MatchesVectors)
{
    run_file(GetParam(), false);
}

TEST_P(Sm83CbVectors, MatchesVectors)
{
    run_file(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Unprefixed, Sm83Vectors, ::testing::ValuesIn(unprefixed_opcodes()), opcode_name);
INSTANTIATE_TEST_SUITE_P(Prefixed, Sm83CbVectors, ::testing::Range(0, 256), opcode_name);

} // namespace
