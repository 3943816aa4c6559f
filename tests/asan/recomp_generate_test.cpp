// Discovery and C generation under AddressSanitizer and UBSan: random images
// of every accepted size, and real ROMs, analysed in process. Tables at the
// region ends, instructions cut by 0x4000 and 0x8000 and bank numbers beyond
// the image must never read outside the arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/codegen.h"
#include "runtime/native.h"
#include "test_util.h"

namespace {

const uint16_t JUMP_TABLE_CALLS[] = {0x0010, 0x0760};
const uint16_t BANK_SWITCH_CALLS[] = {0x0AA3};
const FarCall FAR_CALLS[] = {{0x0A90, 2, 0}, {0x0008, 0, -1}, {0x0018, 1, 7}};
const RomLocation NORETURN[] = {{0, 0x0028}, {3, 0x4000}};
const FarPointerTable FAR_TABLES[] = {{0x3FF0, 20}, {0x7FF0, 9}};

// Every hint in play, including ones that point at the edges.
RomProfile busy_profile(const std::vector<RomLocation> &known)
{
    RomProfile p{};
    p.jump_table_calls = JUMP_TABLE_CALLS;
    p.jump_table_call_count = 2;
    p.bank_switch_calls = BANK_SWITCH_CALLS;
    p.bank_switch_call_count = 1;
    p.noreturn_calls = NORETURN;
    p.noreturn_call_count = 2;
    p.far_pointer_tables = FAR_TABLES;
    p.far_pointer_table_count = 2;
    p.far_calls = FAR_CALLS;
    p.far_call_count = 3;
    p.known_entries = known.data();
    p.known_entry_count = known.size();
    p.extra_entries = known.data();
    p.extra_entry_count = known.size();
    return p;
}

void check_output(const GenOutput &out)
{
    ASSERT_NE(out.text, nullptr);
    EXPECT_EQ(strlen(out.text), out.text_len);
    for (size_t i = 0; i < out.label_count; i++)
        ASSERT_LT(out.labels[i].function, out.function_count);
}

TEST(RecompGenerate, RandomImagesStayInBounds)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 40; i++) {
        size_t banks = 2 + rng() % 15;
        std::vector<uint8_t> img(banks * 0x4000);
        for (auto &b : img)
            b = (uint8_t)rng();
        std::vector<RomLocation> known;
        for (int k = 0; k < 200; k++)
            known.push_back({(uint8_t)(rng() % 20), (uint16_t)rng()});
        RomProfile p = busy_profile(known);
        GenOutput out;
        ASSERT_TRUE(recomp_generate(img.data(), img.size(), &p, &out)) << i;
        check_output(out);
        gen_output_free(&out);
        EXPECT_EQ(out.text, nullptr);
    }
}

TEST(RecompGenerate, RealRomsCompile)
{
    for (const char *rel : {"homebrew/corrib75/corrib75.gb", "blargg/cpu_instrs/cpu_instrs.gb"}) {
        std::vector<uint8_t> img = read_file(testdata(rel));
        if (img.empty())
            continue;
        RomProfile p = busy_profile({});
        GenOutput out;
        ASSERT_TRUE(recomp_generate(img.data(), img.size(), &p, &out)) << rel;
        check_output(out);
        EXPECT_TRUE(native_install(native_prelude(), &out)) << rel;
        native_discard();
        gen_output_free(&out);
    }
}

// The writer checks every byte against the room it reserved and writes a
// text again with more room when it did not fit; forcing tiny first rooms
// must give the very same text.
TEST(RecompGenerate, TextDoesNotDependOnTheRoomFirstReserved)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> random_img(4 * 0x4000);
    for (auto &b : random_img)
        b = (uint8_t)rng();
    std::vector<uint8_t> game = read_file(testdata("homebrew/corrib75/corrib75.gb"));
    ASSERT_FALSE(game.empty());
    for (const std::vector<uint8_t> *img : {&random_img, &game}) {
        RomProfile p = busy_profile({});
        GenOutput want;
        ASSERT_TRUE(recomp_generate(img->data(), img->size(), &p, &want));
        for (size_t room : {1, 5, 40}) {
            SCOPED_TRACE(room);
            codegen_set_first_room(room);
            GenOutput got;
            bool ok = recomp_generate(img->data(), img->size(), &p, &got);
            codegen_set_first_room(0);
            ASSERT_TRUE(ok);
            check_output(got);
            ASSERT_EQ(got.text_len, want.text_len);
            EXPECT_EQ(memcmp(got.text, want.text, want.text_len), 0);
            gen_output_free(&got);
        }
        gen_output_free(&want);
    }
}

} // namespace
