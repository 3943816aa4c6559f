// Generated code under arbitrary input: random images and mutated real ROMs
// must always compile, and their first 60 frames must hash the same natively
// and on the interpreter. Images are made from fixed seeds, so a failing
// batch and index can be rebuilt exactly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cpu/opcodes.h"
#include "test_util.h"

namespace {

constexpr int IMAGES_PER_BATCH = 9;

// Mostly executable bytes: undefined opcodes would end most runs within a
// few instructions, so nine in ten are replaced.
std::vector<uint8_t> random_image(std::mt19937 &rng)
{
    static const size_t banks[] = {2, 4, 8};
    std::vector<uint8_t> img(banks[rng() % 3] * 0x4000);
    for (auto &b : img) {
        b = (uint8_t)rng();
        while (op_table[b].kind == OP_ILLEGAL && rng() % 10 != 0)
            b = (uint8_t)rng();
    }
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // nop; jp $0150
    std::copy(entry, entry + 4, img.begin() + 0x100);
    return img;
}

// Random instruction streams in every bank, dense in calls, jumps and
// returns and in the bank switches that native code must notice at once.
std::vector<uint8_t> code_image(std::mt19937 &rng)
{
    static const size_t banks[] = {4, 8};
    const size_t nbanks = banks[rng() % 2];
    std::vector<uint8_t> img(nbanks * 0x4000, 0x00);
    auto region_addr = [&](unsigned bank) {
        return (uint16_t)(bank == 0 || rng() % 3 == 0 ? 0x0150 + rng() % 0x3E00 : 0x4000 + rng() % 0x3FF0);
    };
    for (unsigned bank = 0; bank < nbanks; bank++) {
        size_t at = bank == 0 ? 0x0150 : bank * 0x4000;
        const size_t end = (bank + 1) * 0x4000 - 8;
        auto emit = [&](std::initializer_list<uint8_t> bytes) {
            for (uint8_t b : bytes)
                img[at++] = b;
        };
        if (bank == 0)
            emit({0x31, 0xF0, 0xDF}); // ld sp,$DFF0
        while (at < end) {
            unsigned r = rng() % 100;
            uint16_t t = region_addr(bank);
            if (r < 4) {
                emit({0x3E, (uint8_t)(rng() % (nbanks + 2)), 0xEA, 0x00, 0x20}); // ld a,n; ld ($2000),a
            } else if (r < 9) {
                emit({0xCD, (uint8_t)t, (uint8_t)(t >> 8)});
            } else if (r < 12) {
                emit({(uint8_t)(rng() % 4 ? 0xC9 : 0xD9)});
            } else if (r < 15) {
                emit({(uint8_t)(rng() % 2 ? 0xC3 : 0xCA), (uint8_t)t, (uint8_t)(t >> 8)});
            } else if (r < 20) {
                emit({(uint8_t)(0x18 + 8 * (rng() % 5)), (uint8_t)(rng() % 32 - 16)});
            } else if (r < 23) {
                static const uint16_t targets[] = {0xC000, 0xC100, 0xFF80, 0xFF40, 0x2000, 0xA000, 0x8000};
                uint16_t v = (uint16_t)(targets[rng() % 7] + rng() % 16);
                emit({0x21, (uint8_t)v, (uint8_t)(v >> 8)}); // ld hl,n16
            } else {
                uint8_t op;
                do
                    op = (uint8_t)rng();
                while (op_table[op].kind != OP_PLAIN && op != 0xCB && op != 0xFB && op != 0xF3);
                const int len = op == 0xCB ? 2 : op_table[op].length;
                img[at++] = op;
                for (int k = 1; k < len; k++)
                    img[at++] = (uint8_t)rng();
            }
        }
    }
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::copy(entry, entry + 4, img.begin() + 0x100);
    for (uint16_t v = 0x40; v <= 0x60; v += 8)
        img[v] = 0xD9; // reti
    return img;
}

const char *const MUTATION_BASES[] = {
    "homebrew/corrib75/corrib75.gb",
    "homebrew/tobutobugirl/tobutobugirl.gb",
    "blargg/cpu_instrs/individual/01-special.gb",
    "blargg/cpu_instrs/individual/02-interrupts.gb",
    "blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb",
    "blargg/instr_timing/instr_timing.gb",
    "acid2/dmg-acid2.gb",
};

// A real ROM with a few bytes changed, mostly in the code near its start.
std::vector<uint8_t> mutated_image(std::mt19937 &rng)
{
    const size_t count = sizeof MUTATION_BASES / sizeof MUTATION_BASES[0];
    std::vector<uint8_t> img = read_file(testdata(MUTATION_BASES[rng() % count]));
    if (img.size() < 0x8000)
        return img;
    int changes = 1 + (int)(rng() % 48);
    for (int i = 0; i < changes; i++) {
        size_t span = rng() % 4 ? 0x4000 : img.size();
        img[0x150 + rng() % (span - 0x150)] = (uint8_t)rng();
    }
    return img;
}

class RecompFuzz : public ::testing::TestWithParam<int> {};

TEST_P(RecompFuzz, CompilesAndMatchesTheInterpreter)
{
    const int batch = GetParam();
    std::mt19937 rng(7000u + (unsigned)batch);
    TempDir t;
    const std::string program = shell_quote(QD_BINARY);
    for (int i = 0; i < IMAGES_PER_BATCH; i++) {
        static const char *const kinds[] = {" (random bytes)", " (random code)", " (mutated ROM)"};
        std::vector<uint8_t> img = i % 3 == 0 ? random_image(rng) : i % 3 == 1 ? code_image(rng) : mutated_image(rng);
        ASSERT_GE(img.size(), 0x8000u) << "test data missing";
        const std::string rom = t.file("fuzz.gb");
        ASSERT_TRUE(write_file(rom, img));
        const std::string common = " --dmg --headless --unthrottled --no-save --frames 60 --input random:" +
                                   std::to_string(batch * 100 + i) + " --hash-log ";
        // a hang shows as status 124 instead of stopping the suite
        RunResult native = run_command("QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " timeout 60 " + program +
                                       common + shell_quote(t.file("n.txt")) + " " + shell_quote(rom));
        RunResult interp =
            run_command("timeout 60 " + program + " --interp" + common + shell_quote(t.file("i.txt")) + " " + shell_quote(rom));
        SCOPED_TRACE("batch " + std::to_string(batch) + " image " + std::to_string(i) + kinds[i % 3]);
        EXPECT_EQ(native.err.find("recompilation failed"), std::string::npos) << native.err;
        EXPECT_EQ(native.err.find("recompiler"), std::string::npos) << native.err;
        EXPECT_TRUE(native.err.rfind("recompiled ", 0) == 0 || native.err.find("\nrecompiled ") != std::string::npos)
            << native.err;
        ASSERT_EQ(native.status, interp.status) << native.err << "\n---\n" << interp.err;
        ASSERT_EQ(read_text(t.file("n.txt")), read_text(t.file("i.txt")));
        if (native.status == 1) {
            // both stopped at the same undefined opcode
            size_t n = native.err.find("illegal opcode"), m = interp.err.find("illegal opcode");
            ASSERT_NE(n, std::string::npos) << native.err;
            ASSERT_NE(m, std::string::npos) << interp.err;
            EXPECT_EQ(native.err.substr(n), interp.err.substr(m));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, RecompFuzz, ::testing::Range(0, 24));

} // namespace
