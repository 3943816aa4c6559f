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
#include "frontend/file.h"
#include "state/state.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

Bytes unpack(const Bytes &file)
{
    Bytes raw(get32(file, 28));
    ZSTD_decompress(raw.data(), raw.size(), file.data() + STATE_HEADER_SIZE, file.size() - STATE_HEADER_SIZE);
    return raw;
}

Bytes repack(Bytes file, const Bytes &raw)
{
    Bytes packed(ZSTD_compressBound(raw.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
    file.resize(STATE_HEADER_SIZE);
    file.insert(file.end(), packed.begin(), packed.end());
    put32(file, 28, (uint32_t)raw.size());
    put32(file, 32, (uint32_t)packed.size());
    Bytes summed(file.begin(), file.begin() + 36);
    summed.insert(summed.end(), packed.begin(), packed.end());
    put32(file, 36, crc32(summed.data(), summed.size()));
    return file;
}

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
    const Bytes raw = unpack(good);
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
            ASSERT_TRUE(write_file(file, repack(good, bad)));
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
