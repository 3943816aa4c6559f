// Save states that pass the checksum but carry random bytes in one part of
// the machine, under AddressSanitizer and UBSan: each is refused or loaded,
// and a loaded one runs on, never with a crash or undefined behaviour. The
// part bytes are what a crafted file controls (bank numbers, counters,
// indexes, flags), so every part gets its turn.
#include <gtest/gtest.h>

#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "../unit/sgb_bios.h"
#include "../unit/state_file.h"
#include "frontend/file.h"
#include "state/state.h"
#include "test_util.h"

namespace {

using namespace statefile;

struct Part {
    std::string tag;
    size_t at, size;
};

std::vector<Part> parts_of(const Bytes &raw)
{
    std::vector<Part> out;
    for (size_t at = 0; at + 8 <= raw.size(); at += 8 + get32(raw, at + 4))
        out.push_back({std::string(raw.begin() + (long)at, raw.begin() + (long)at + 4), at + 8, get32(raw, at + 4)});
    return out;
}

TEST(StateInput, RandomPartsAreRefusedOrRunOn)
{
    TempDir t;
    const std::string rom = t.file("corrib.gb"), bios = t.file("bios.bin");
    ASSERT_TRUE(write_file(rom, read_file(testdata("homebrew/corrib75/corrib75.gb"))));
    ASSERT_TRUE(write_file(bios, sgbtest::build_bios().img));
    const std::string program = "QD_EXPECT_CRC32=" + crc_hex(rom) + " timeout 300 " + shell_quote(QD_BINARY_ASAN) +
                                " --interp --headless --unthrottled --no-save --sgb-bios " + shell_quote(bios);
    RunResult saving = run_command("QD_GAME_KEYS=150:F5 " + program + " --frames 200 " + shell_quote(rom));
    ASSERT_EQ(saving.status, 0) << saving.err;
    const Bytes good = read_file(t.file("corrib.ss1"));
    ASSERT_GT(good.size(), (size_t)STATE_HEADER_SIZE);
    const Bytes raw = snapshot_of(good);
    const std::vector<Part> parts = parts_of(raw);
    ASSERT_GE(parts.size(), 10u);

    std::mt19937 rng(25);
    int refused = 0, loaded = 0;
    for (const Part &p : parts) {
        for (int round = 0; round < 2; round++) {
            Bytes bad = raw;
            // the sizes' own bytes are the layout check's; these are the values
            const int hits = p.size < 64 ? (int)p.size : 64;
            for (int i = 0; i < hits && p.size; i++)
                bad[p.at + rng() % p.size] = (uint8_t)rng();
            const std::string file = t.file("bad_" + p.tag.substr(0, p.tag.find(' ')) + std::to_string(round));
            ASSERT_TRUE(write_file(file, with_snapshot(good, bad)));
            RunResult r = run_command(program + " --frames 260 --load-state " + shell_quote(file) + " " +
                                      shell_quote(rom));
            SCOPED_TRACE(p.tag + " round " + std::to_string(round));
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
            if (r.status == 1) {
                ASSERT_NE(r.err.find(" - CPU locked up\n"), std::string::npos) << r.err;
            }
            ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            ASSERT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
            if (r.err.find(" not loaded: ") != std::string::npos)
                refused++;
            else
                loaded++;
        }
    }
    // both outcomes are exercised: values the checks catch, and values that
    // are merely unusual for the game
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

} // namespace
