// Battery saves from outside under AddressSanitizer and UBSan: random sizes
// and bytes for every controller, clock footers of every length with any
// time stamp (far in the past or the future, negative), then hours of play:
// loading and the clock's catch-up end at once, the registers keep their
// bits, and what is written back reads back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gb.h"
#include "rtc.h"
#include "test_util.h"

namespace {

const uint8_t REG_MASK[5] = {0x3F, 0x3F, 0x1F, 0xFF, 0xC1};

struct Clock {
    uint8_t r[5];
};

// The latched copy of the clock, as a game reads it after a latch.
Clock latched_clock()
{
    mem_write(0x0000, 0x0A);
    mem_write(0x6000, 0x00);
    mem_write(0x6000, 0x01);
    Clock c;
    for (int i = 0; i < 5; i++) {
        mem_write(0x4000, (uint8_t)(RTC_S + i));
        c.r[i] = mem_read(0xA000);
    }
    return c;
}

void put(std::vector<uint8_t> &f, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        f[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// Stamps that have broken clock code elsewhere: the ends of both word
// sizes, around now, and the range of time_t.
uint64_t stamp(std::mt19937_64 &rng, int64_t now)
{
    const uint64_t special[] = {0,
                                1,
                                (uint64_t)now,
                                (uint64_t)(now - 1),
                                (uint64_t)(now + 1),
                                (uint64_t)(now - 600 * 86400),
                                0xFFFFFFFFull,
                                0x80000000ull,
                                (uint64_t)std::numeric_limits<int64_t>::min(),
                                (uint64_t)std::numeric_limits<int64_t>::max(),
                                (uint64_t)-1,
                                (uint64_t)(-now),
                                (uint64_t)1 << 62};
    return rng() % 3 ? special[rng() % (sizeof special / sizeof special[0])] : rng();
}

// A 32 KiB image of the given controller and RAM-size byte, loaded the way
// start-up loads it, with whatever RAM the last image left cleared.
bool insert(const TempDir &t, uint8_t type, uint8_t ram_byte)
{
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x147] = type;
    rom[0x149] = ram_byte;
    if (!write_file(t.file("r.gb"), rom) || !cart_load(t.file("r.gb").c_str()))
        return false;
    memset(gb.sram, 0, sizeof gb.sram);
    gb.cycles = 0;
    mem_reset();
    return true;
}

TEST(BatteryInput, RandomSavesAndClockFooters)
{
    TempDir t;
    opt.headless = true;
    opt.sgb = false;
    std::mt19937_64 rng(31);
    const uint8_t types[] = {0x00, 0x03, 0x06, 0x09, 0x0F, 0x10, 0x13, 0x1B, 0x1E, 0x42};
    const uint8_t ram_bytes[] = {0, 1, 2, 3, 4, 5, 0xFF};
    const std::string sav = t.file("r.sav"), out = t.file("out.sav");
    for (int i = 0; i < 600; i++) {
        const uint8_t type = types[rng() % sizeof types];
        const bool clock = type == 0x0F || type == 0x10;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(insert(t, type, ram_bytes[rng() % sizeof ram_bytes]));
        testing::internal::GetCapturedStderr();
        const size_t ram = gb.sram_size;
        // sizes around the RAM and the footers, and anything up to past the limit
        const size_t extra[] = {0, 1, 43, 44, 45, 47, 48, 49, 96, 0x8000 - ram, 0x8000 + 48 - ram, 0x8000 + 49 - ram};
        size_t size = rng() % 4 ? ram + extra[rng() % (sizeof extra / sizeof extra[0])] : rng() % 0x8040;
        if (rng() % 8 == 0)
            size = rng() % (ram + 1);
        std::vector<uint8_t> file(size);
        for (auto &b : file)
            b = (uint8_t)rng();
        const int64_t now = (int64_t)time(nullptr);
        if (size == ram + RTC_FOOTER_SIZE || size == ram + RTC_FOOTER_SIZE_SHORT) {
            for (int r = 0; r < 10; r++) // registers small or any 32-bit word
                put(file, ram + 4 * (size_t)r, rng() % 2 ? rng() % 256 : (uint32_t)rng(), 4);
            put(file, ram + 40, stamp(rng, now), size == ram + RTC_FOOTER_SIZE ? 8 : 4);
        }
        ASSERT_TRUE(write_file(sav, file));
        SCOPED_TRACE("save " + std::to_string(i) + ": type " + std::to_string(type) + ", RAM " +
                     std::to_string(ram) + ", file " + std::to_string(size));

        const size_t limit = 0x8000 + (clock ? RTC_FOOTER_SIZE : 0);
        if (size > limit && cart_has_save()) { // the one case with a warning
            testing::internal::CaptureStderr();
            EXPECT_FALSE(cart_load_sram(sav.c_str()));
            testing::internal::GetCapturedStderr();
            continue;
        }
        ASSERT_TRUE(cart_load_sram(sav.c_str()));
        ASSERT_TRUE(std::equal(file.begin(), file.begin() + (ptrdiff_t)std::min(size, ram), gb.sram));

        // hours of play in a few steps, the clock looked at in between
        for (int step = 0; step < 3; step++) {
            gb.cycles += rng() % ((uint64_t)CPU_HZ * 3600 * 24 * 600);
            if (clock) {
                const Clock c = latched_clock();
                for (int r = 0; r < 5; r++)
                    ASSERT_EQ(c.r[r] & ~REG_MASK[r], 0) << "register " << r;
                if (rng() % 2) { // the game sets a register, with bits it does not have
                    mem_write(0x4000, (uint8_t)(RTC_S + rng() % 5));
                    mem_write(0xA000, (uint8_t)rng());
                }
            }
        }

        remove(out.c_str());
        cart_save_sram(out.c_str());
        const std::vector<uint8_t> saved = read_file(out);
        if (!cart_has_save()) {
            EXPECT_TRUE(saved.empty());
            continue;
        }
        const size_t want = clock ? ram + RTC_FOOTER_SIZE : std::max(size, ram);
        ASSERT_EQ(saved.size(), want);
        ASSERT_TRUE(std::equal(gb.sram, gb.sram + ram, saved.begin()));
        if (!clock) {
            ASSERT_TRUE(std::equal(saved.begin() + (ptrdiff_t)ram, saved.end(), file.begin() + (ptrdiff_t)ram))
                << "bytes past the RAM come back as loaded";
            continue;
        }
        // the clock as saved comes back, read at the moment of its stamp
        const Clock before = latched_clock();
        std::vector<uint8_t> footer(saved.begin() + (ptrdiff_t)ram, saved.end());
        int64_t at = 0;
        for (int b = 7; b >= 0; b--)
            at = at << 8 | footer[40 + (size_t)b];
        ASSERT_TRUE(rtc_footer_read(footer.data(), footer.size(), at));
        const Clock after = latched_clock();
        for (int r = 0; r < 5; r++)
            ASSERT_EQ(after.r[r], before.r[r]) << "register " << r;
    }
    free(gb.rom);
    gb.rom = nullptr;
    gb.rom_size = 0;
    gb.rom_banks = 0;
}

} // namespace
