// Learned-entries files from the cache folder under AddressSanitizer and
// UBSan: random text, lines cut anywhere and no final newline must load
// without reading outside the file's bytes, and only code locations of the
// image may come out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "runtime/learn.h"
#include "test_util.h"

namespace {

// Lines of the right form with any numbers, and bytes biased towards what
// a line is made of, cut anywhere.
std::string random_text(std::mt19937 &rng, size_t lines)
{
    static const char interesting[] = "0123456789ABCDEFabcdef::\r\n\n\n \0";
    std::string s;
    for (size_t i = 0; i < lines; i++) {
        if (rng() % 2) {
            char line[16];
            snprintf(line, sizeof line, "%02X:%04X\n", (unsigned)(rng() % 5), (unsigned)(rng() % 0x9000));
            s += line;
        } else {
            for (size_t k = rng() % 12; k > 0; k--)
                s += rng() % 4 ? interesting[rng() % (sizeof interesting - 1)] : (char)rng();
        }
    }
    return s.substr(0, rng() % (s.size() + 1));
}

TEST(LearnInput, RandomFiles)
{
    std::mt19937 rng(2024);
    size_t taken = 0;
    std::vector<uint8_t> rom(3 * 0x4000, 0x00); // banks 0-2
    for (int round = 0; round < 300; round++) {
        rom[0x134] = (uint8_t)round;
        rom[0x135] = (uint8_t)(round >> 8);
        char name[64];
        snprintf(name, sizeof name, "/quendrill-recomp/%08X-%zu.entries", crc32(rom.data(), rom.size()),
                 rom.size());
        const std::string path = std::string(getenv("XDG_CACHE_HOME")) + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string text = random_text(rng, rng() % 60);
        ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(learn_begin(rom.data(), rom.size()));
        testing::internal::GetCapturedStderr();
        size_t n;
        const RomLocation *l = learn_loaded(&n);
        taken += n;
        for (size_t i = 0; i < n; i++) {
            const bool ok = l[i].addr < 0x4000 ? l[i].bank == 0 : l[i].addr <= 0x7FFF && l[i].bank >= 1 && l[i].bank < 3;
            ASSERT_TRUE(ok) << (int)l[i].bank << ":" << l[i].addr;
        }
        EXPECT_TRUE(learn_save());
        learn_end();
    }
    EXPECT_GT(taken, 100u) << "valid lines came through";
}

} // namespace
