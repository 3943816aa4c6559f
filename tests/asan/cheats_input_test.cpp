// Cheat text from outside under AddressSanitizer and UBSan: random cheats
// files and random code strings must load, decode and patch without reading
// or writing outside their buffers, and every entry stays terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cheats/cheat_list.h"
#include "cheats/cheats.h"
#include "cheats/stage.h"
#include "gb.h"
#include "test_util.h"

namespace {

// Bytes biased towards the characters the parsers look at.
std::string random_text(std::mt19937 &rng, size_t n)
{
    static const char interesting[] = "=\r\n \t#-+,;onf0123456789ABCDEFabcdefxyz\0";
    std::string s(n, ' ');
    for (auto &c : s)
        c = rng() % 4 ? interesting[rng() % (sizeof interesting)] : (char)rng();
    return s;
}

TEST(CheatsInput, RandomCheatsFiles)
{
    TempDir t;
    std::mt19937 rng(7);
    const std::string path = t.file("cheats.txt");
    for (int i = 0; i < 300; i++) {
        std::string text = random_text(rng, rng() % 3000);
        if (i % 10 == 0)
            text = "on " + std::string(rng() % 400, 'n') + " = " + std::string(rng() % 400, '0');
        write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
        CheatEntry e[CHEAT_LIST_MAX];
        memset(e, 0x7F, sizeof e); // no terminators to lean on
        int n = cheats_load(path.c_str(), e, CHEAT_LIST_MAX);
        ASSERT_LE(n, CHEAT_LIST_MAX);
        for (int k = 0; k < n; k++) {
            ASSERT_LT(strnlen(e[k].name, sizeof e[k].name), sizeof e[k].name);
            ASSERT_LT(strnlen(e[k].codes, sizeof e[k].codes), sizeof e[k].codes);
            ASSERT_GT(strlen(e[k].codes), 0u);
        }
        ASSERT_TRUE(cheats_save(t.file("out.txt").c_str(), e, n));
    }
}

// The comment lines of a text, in order.
std::vector<std::string> comments(const std::string &text)
{
    std::vector<std::string> out;
    size_t p = 0;
    while (p <= text.size()) {
        size_t e = text.find_first_of("\r\n", p);
        if (e == std::string::npos)
            e = text.size();
        const std::string line = text.substr(p, e - p);
        const size_t first = line.find_first_not_of(" \t\v\f");
        if (first != std::string::npos && line[first] == '#')
            out.push_back(line);
        p = e + 1;
    }
    return out;
}

// Random files edited in place: the comments stay, in their order, and the
// file reads back as the edited list.
TEST(CheatsInput, RandomCheatsFilesEditedInPlace)
{
    TempDir t;
    std::mt19937 rng(13);
    const std::string path = t.file("cheats.txt");
    for (int i = 0; i < 300; i++) {
        std::string text = random_text(rng, rng() % 3000);
        write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
        std::vector<CheatEntry> e(CHEAT_LIST_MAX);
        testing::internal::CaptureStderr();
        e.resize((size_t)cheats_load(path.c_str(), e.data(), CHEAT_LIST_MAX));
        testing::internal::GetCapturedStderr();
        const bool more = cheats_file_has_more(); // a cheat beyond the list may join it on the next load
        for (CheatEntry &c : e)
            if (rng() % 3 == 0)
                c.on = !c.on;
        if (!e.empty() && rng() % 2)
            e.erase(e.begin() + (long)(rng() % e.size()));
        if (e.size() < CHEAT_LIST_MAX && rng() % 2)
            e.insert(e.begin() + (long)(rng() % (e.size() + 1)), CheatEntry{1, "ADDED", "01FF34C2"});
        ASSERT_TRUE(cheats_save(path.c_str(), e.data(), (int)e.size()));
        const std::string saved = read_text(path);
        if (comments(saved) != comments(text)) { // only a file left with no line gets the header
            ASSERT_TRUE(comments(text).empty() && saved.rfind("# Quendrill Recomp cheats", 0) == 0) << i;
        }
        std::vector<CheatEntry> back(CHEAT_LIST_MAX);
        testing::internal::CaptureStderr();
        back.resize((size_t)cheats_load(path.c_str(), back.data(), CHEAT_LIST_MAX));
        testing::internal::GetCapturedStderr();
        if (more)
            ASSERT_GE(back.size(), e.size()) << i;
        else
            ASSERT_EQ(back.size(), e.size()) << i;
        for (size_t k = 0; k < e.size(); k++) {
            ASSERT_EQ(back[k].on, e[k].on) << i << " #" << k;
            ASSERT_STREQ(back[k].name, e[k].name) << i << " #" << k;
            ASSERT_STREQ(back[k].codes, e[k].codes) << i << " #" << k;
        }
    }
}

TEST(CheatsInput, RandomCodeStrings)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> rom(8 * 0x4000);
    for (auto &b : rom)
        b = (uint8_t)rng();
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = 8;
    cheats_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3000; i++) {
        std::string text = random_text(rng, rng() % 300);
        char msg[160];
        cheat_validate(text.c_str(), msg, sizeof msg);
        ASSERT_LT(strnlen(msg, sizeof msg), sizeof msg);
        cheat_add_codes(text.c_str());
        if (i % 500 == 0)
            cheats_toggle();
    }
    cheats_frame();
    testing::internal::GetCapturedStderr();
    // the stage site lies beyond a short image
    gb.rom_size = 0x28015;
    cheats_reset();
    EXPECT_FALSE(stage_apply(5));
    cheats_reset();
    gb.rom = nullptr;
    gb.rom_size = 0;
}

} // namespace
