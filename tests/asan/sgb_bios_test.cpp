// Bad Super Game Boy BIOS files and SOU_TRN blocks, under
// AddressSanitizer: empty, oversized, truncated, wrapping, overlapping and
// over-long chains are refused or loaded exactly as specified, and nothing is
// read outside the file's bytes (images are handed over in exact-size heap
// buffers, so any overrun is reported).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sgb/sgb_sound.h"
#include "sgb/spc700.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void header(Bytes &b, unsigned len, unsigned dest) {
    put16(b, len);
    put16(b, dest);
}
void block(Bytes &b, unsigned dest, size_t len, uint8_t fill) {
    header(b, (unsigned)len, dest);
    b.insert(b.end(), len, fill);
}

// A minimal accepted driver: 4096 bytes at 0x0400 and 28672 at 0x2000.
Bytes driver(size_t lead = 64) {
    Bytes b(lead, 0x5C);
    block(b, 0x0400, 0x1000, 0x11);
    block(b, 0x2000, 0x7000, 0x22);
    header(b, 0, 0x0400);
    return b;
}

// The image in an exact-size heap buffer.
struct Exact {
    explicit Exact(const Bytes &b) : n(b.size()), p(new uint8_t[b.size() ? b.size() : 1]) {
        if (n) std::memcpy(p.get(), b.data(), n);
    }
    size_t n;
    std::unique_ptr<uint8_t[]> p;
};

bool find(const Bytes &b, size_t *off = nullptr) {
    Exact e(b);
    size_t o;
    bool ok = sgb_find_driver(e.p.get(), e.n, &o);
    if (ok && off) *off = o;
    return ok;
}

class SgbBios : public ::testing::Test {
protected:
    void SetUp() override { sgb_sound_reset(); }
    void TearDown() override { sgb_sound_reset(); }
    std::string file(const Bytes &b, const char *name = "bios.bin") {
        std::string p = dir.file(name);
        EXPECT_TRUE(write_file(p, b));
        return p;
    }
    // sgb_sound_init on a file; returns its result and the message printed.
    bool init(const std::string &p, std::string *err = nullptr) {
        testing::internal::CaptureStderr();
        bool ok = sgb_sound_init(p.c_str());
        std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return ok;
    }
    TempDir dir;
};

TEST_F(SgbBios, EmptyFileIsRefusedSilently) {
    std::string p = file({});
    EXPECT_FALSE(sgb_bios_valid(p.c_str()));
    std::string err;
    EXPECT_FALSE(init(p, &err));
    EXPECT_EQ(err, "");
    EXPECT_FALSE(sgb_sound_enabled());
}

TEST_F(SgbBios, MissingFileIsRefusedSilently) {
    std::string err;
    EXPECT_FALSE(sgb_bios_valid(dir.file("nope.bin").c_str()));
    EXPECT_FALSE(init(dir.file("nope.bin"), &err));
    EXPECT_EQ(err, "");
}

TEST_F(SgbBios, SizeLimitIsOneMiB) {
    Bytes b = driver();
    b.resize(SGB_BIOS_MAX, 0);
    std::string exact = file(b, "exact.bin");
    EXPECT_TRUE(sgb_bios_valid(exact.c_str()));
    b.push_back(0);
    std::string over = file(b, "over.bin");
    EXPECT_FALSE(sgb_bios_valid(over.c_str()));
    std::string err;
    EXPECT_FALSE(init(over, &err));
    EXPECT_EQ(err, "");  // refused files get no message from this module
    EXPECT_TRUE(init(exact));
}

TEST_F(SgbBios, TruncatedMidBlockIsRefused) {
    Bytes full = driver();
    ASSERT_TRUE(find(full));
    // Cut inside block B's data, inside block A's data, inside the terminator
    // and inside a header: no complete chain remains.
    for (size_t cut : {full.size() - 1, full.size() - 3, full.size() - 4 - 100, (size_t)64 + 4 + 2000,
                       (size_t)64 + 4 + 0x1000 + 2}) {
        Bytes b(full.begin(), full.begin() + (long)cut);
        EXPECT_FALSE(find(b)) << cut;
        std::string p = file(b);
        EXPECT_FALSE(sgb_bios_valid(p.c_str())) << cut;
        std::string err;
        EXPECT_FALSE(init(p, &err)) << cut;
        EXPECT_EQ(err, p + ": no SGB sound driver found - SNES sound disabled\n");
    }
}

TEST_F(SgbBios, ChainEndingAtEndOfFileIsAccepted) {
    Bytes b = driver(0);
    size_t off = 99;
    ASSERT_TRUE(find(b, &off));
    EXPECT_EQ(off, 0u);
    std::string p = file(b);
    EXPECT_TRUE(init(p));
    EXPECT_EQ(spc.ram[0x0400], 0x11);
    EXPECT_EQ(spc.ram[0x8FFF], 0x22);
    EXPECT_EQ(spc.ram[0x9000], 0x00);
}

TEST_F(SgbBios, WrappingChainsAreRefused) {
    Bytes b(16, 0);
    block(b, 0x0400, 0x1000, 0x11);
    block(b, 0xF000, 0x7000, 0x22);  // runs past 0xFFFF
    header(b, 0, 0x0400);
    EXPECT_FALSE(find(b));
    // Ending exactly at 0x10000 is allowed.
    Bytes ok(16, 0);
    block(ok, 0x0400, 0x1000, 0x11);
    block(ok, 0x9000, 0x7000, 0x22);
    header(ok, 0, 0x0400);
    ASSERT_TRUE(find(ok));
    ASSERT_TRUE(init(file(ok)));
    EXPECT_EQ(spc.ram[0xFFFF], 0x22);
    EXPECT_EQ(spc.ram[0x0000], 0x00);  // nothing wrapped around
}

TEST_F(SgbBios, LowDestinationIsRefused) {
    Bytes b;
    block(b, 0x01FF, 0x10, 0x33);
    block(b, 0x0400, 0x1000, 0x11);
    block(b, 0x2000, 0x7000, 0x22);
    header(b, 0, 0x0400);
    size_t off;
    // The chain from 0 fails; the one from the second block is accepted.
    ASSERT_TRUE(find(b, &off));
    EXPECT_EQ(off, 4u + 0x10);
}

TEST_F(SgbBios, OverlappingBlocksLoadInOrder) {
    Bytes b(8, 0);
    block(b, 0x0400, 0x1000, 0x11);
    block(b, 0x0800, 0x7000, 0x22);  // overwrites the end of the first
    header(b, 0, 0x0400);
    ASSERT_TRUE(init(file(b)));
    EXPECT_EQ(spc.ram[0x07FF], 0x11);
    EXPECT_EQ(spc.ram[0x0800], 0x22);
    EXPECT_EQ(spc.ram[0x13FF], 0x22);
    EXPECT_EQ(spc.ram[0x77FF], 0x22);
    EXPECT_EQ(spc.ram[0x7800], 0x00);
}

TEST_F(SgbBios, AcceptanceRules) {
    auto with = [](unsigned big_len, unsigned big_dest, unsigned rest, unsigned entry) {
        Bytes b;
        block(b, big_dest, big_len, 0x11);
        if (rest) block(b, 0x8000, rest, 0x22);
        header(b, 0, entry);
        return b;
    };
    EXPECT_TRUE(find(with(0x1000, 0x0400, 0x7000, 0x0400)));
    EXPECT_FALSE(find(with(0x1000, 0x0400, 0x7000, 0x0401)));  // wrong entry
    EXPECT_FALSE(find(with(0x1000, 0x0400, 0x6FFF, 0x0400)));  // 32767 bytes in all
    EXPECT_TRUE(find(with(0x8000, 0x0400, 0, 0x0400)));        // one block is enough
    EXPECT_FALSE(find(with(0x8000, 0x0500, 0, 0x0400)));       // big block not at 0x0400
    EXPECT_FALSE(find(with(0x0FFF, 0x0400, 0x7001, 0x0400)));  // 4095 is not "longer than 4095"
    Bytes only_terminator;
    header(only_terminator, 0, 0x0400);
    only_terminator.push_back(0);
    EXPECT_FALSE(find(only_terminator));
}

TEST_F(SgbBios, AtMostSixteenHeaders) {
    auto chain = [](int data_blocks) {
        Bytes b;
        block(b, 0x0400, 0x1000, 0x11);
        for (int i = 1; i < data_blocks; i++) block(b, 0x2000 + 0x800 * (unsigned)i, 0x800, 0x22);
        header(b, 0, 0x0400);
        return b;
    };
    // 15 data blocks + terminator = 16 headers: 4096 + 14 * 2048 = 32768 bytes.
    EXPECT_TRUE(find(chain(15)));
    Bytes b = chain(16);  // 17 headers
    // The walk from offset 0 gives up; so does every later start (each lacks
    // the 4096-byte block at 0x0400).
    EXPECT_FALSE(find(b));
}

TEST_F(SgbBios, CopierHeaderIsSkipped) {
    // A 262 656-byte file (256 KiB + 512). Its first 512 bytes hold a block
    // header that would chain into the real driver if the header were not
    // dropped, loading 0xEE at 0x0200.
    Bytes b;
    block(b, 0x0200, 508, 0xEE);
    ASSERT_EQ(b.size(), 512u);
    Bytes d = driver(0);
    b.insert(b.end(), d.begin(), d.end());
    b.resize(262656, 0);
    ASSERT_TRUE(init(file(b, "hdr.bin")));
    EXPECT_EQ(spc.ram[0x0200], 0x00);
    EXPECT_EQ(spc.ram[0x0400], 0x11);
    // One byte more: not a copier header; the chain from offset 0 is found.
    b.push_back(0);
    ASSERT_TRUE(init(file(b, "nohdr.bin")));
    EXPECT_EQ(spc.ram[0x0200], 0xEE);
    // A file of exactly 512 bytes is all header: nothing is left to search.
    Bytes small(512, 0);
    EXPECT_FALSE(sgb_bios_valid(file(small, "small.bin").c_str()));
    size_t n = 512;
    Exact e(small);
    EXPECT_EQ(sgb_bios_strip_header(e.p.get(), &n), e.p.get() + 512);
    EXPECT_EQ(n, 0u);
}

TEST_F(SgbBios, SecondStreamRules) {
    Bytes b = driver();
    Bytes second;
    block(second, 0x2B00, 16, 0x77);
    header(second, 0, 0x0400);
    // A truncated second stream is not found; the driver still loads.
    Bytes cut = b;
    cut.insert(cut.end(), second.begin(), second.end() - 2);
    ASSERT_TRUE(init(file(cut, "cut.bin")));
    EXPECT_EQ(spc.ram[0x2B00], 0x22);
    Exact ec(cut);
    size_t off;
    EXPECT_FALSE(sgb_find_second_stream(ec.p.get(), ec.n, &off));
    // Complete: loaded after the driver, over it.
    Bytes full = b;
    full.insert(full.end(), second.begin(), second.end());
    ASSERT_TRUE(init(file(full, "full.bin")));
    EXPECT_EQ(spc.ram[0x2B00], 0x77);
    EXPECT_EQ(spc.ram[0x2B10], 0x22);
    // Two blocks, or another destination, is not the second stream.
    Bytes two;
    block(two, 0x2B00, 16, 0x77);
    block(two, 0x3000, 16, 0x77);
    header(two, 0, 0x0400);
    Exact et(two);
    EXPECT_FALSE(sgb_find_second_stream(et.p.get(), et.n, &off));
}

TEST_F(SgbBios, RandomImagesStayInBounds) {
    std::mt19937 rng(20240601);
    int accepted = 0;
    for (int iter = 0; iter < 400; iter++) {
        size_t n = rng() % 40000;
        if (iter % 4 == 0) n = 32768 + 512 + rng() % 64;  // copier-header sizes and neighbours
        Bytes b(n);
        for (auto &x : b) x = (uint8_t)rng();
        // Plant chain fragments: headers with plausible lengths and destinations.
        for (int k = 0; k < 20 && n > 8; k++) {
            size_t at = rng() % (n - 4);
            unsigned len = (rng() % 3 == 0) ? 0 : rng() % 0x9000;
            unsigned dest = (rng() % 2) ? 0x0400 : rng() % 0x10000;
            b[at] = len & 0xFF;
            b[at + 1] = (uint8_t)(len >> 8);
            b[at + 2] = dest & 0xFF;
            b[at + 3] = (uint8_t)(dest >> 8);
        }
        if (iter % 10 == 0 && n > 33000) {  // sometimes a real driver, cut at random
            Bytes d = driver(0);
            size_t at = rng() % (n - d.size() + 1);
            size_t keep = d.size() - (iter % 20 == 10 ? rng() % 8 : 0);  // whole, or cut short
            for (size_t i = 0; i < keep; i++) b[at + i] = d[i];
        }
        Exact e(b);
        size_t sz = e.n, off;
        const uint8_t *img = sgb_bios_strip_header(e.p.get(), &sz);
        bool found = sgb_find_driver(img, sz, &off);
        sgb_find_second_stream(img, sz, &off);
        testing::internal::CaptureStderr();
        bool loaded = sgb_sound_init_image(e.p.get(), e.n, "fuzz");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, loaded);
        accepted += loaded;
    }
    EXPECT_GT(accepted, 0);
}

TEST_F(SgbBios, BadTransfersStayInBounds) {
    ASSERT_TRUE(init(file(driver())));
    std::mt19937 rng(7);
    for (int iter = 0; iter < 300; iter++) {
        size_t n = (iter < 8) ? (size_t)iter : 4096;
        Bytes b(n);
        for (auto &x : b) x = (uint8_t)rng();
        if (n >= 4 && iter % 3 == 0) {  // a long first block that fits or just misses
            unsigned len = (unsigned)(n - 4 - (iter % 2));
            b[0] = len & 0xFF;
            b[1] = (uint8_t)(len >> 8);
        }
        Exact e(b);
        sgb_sound_transfer(e.p.get(), e.n);
    }
    // A block reaching exactly the end of the data is copied, wrapping at 64K.
    Bytes t;
    block(t, 0xFFF0, 4092 - 4, 0x99);
    ASSERT_EQ(t.size(), 4092u);
    header(t, 0, 0x1234);
    Exact e(t);
    sgb_sound_transfer(e.p.get(), e.n);
    EXPECT_EQ(spc.ram[0xFFF0], 0x99);
    EXPECT_EQ(spc.ram[(0xFFF0 + 4087) & 0xFFFF], 0x99);
    EXPECT_EQ(spc.pc, 0x1234);
}

}  // namespace
