// The build step that bakes a fallback log into the known-entries table.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

std::string script()
{
    std::string here = __FILE__; // .../tests/unit/known_entries_test.cpp
    return here.substr(0, here.rfind("/tests/")) + "/cmake/known_entries.cmake";
}

struct Baked {
    int status;
    std::string err, cpp;
};

Baked bake(const TempDir &t, const std::string &log)
{
    std::string in = t.file("log.txt"), out = t.file("known_entries.cpp");
    EXPECT_TRUE(write_file(in, std::vector<uint8_t>(log.begin(), log.end())));
    RunResult r = run_command("cmake -DIN=" + shell_quote(log.empty() ? std::string() : in) + " -DOUT=" +
                              shell_quote(out) + " -P " + shell_quote(script()));
    return {r.status, r.err, read_text(out)};
}

// A log edited or joined by hand comes out as the recompiler expects it:
// sorted by bank (MBC5's above FF too), then address, each location once.
TEST(KnownEntries, LinesBecomeASortedTableWithoutDuplicates)
{
    TempDir t;
    Baked b = bake(t, "0c:418b\n1A0:4001\n02:4000\n\n00:0150\r\n02:4000\n  01:7FFF \n00:0000\n00:0150\n");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.cpp.find("{\n    {0x000, 0x0000},\n    {0x000, 0x0150},\n    {0x001, 0x7FFF},\n    {0x002, 0x4000},\n"
                         "    {0x00C, 0x418B},\n    {0x1A0, 0x4001},\n};"),
              std::string::npos)
        << b.cpp;
    EXPECT_NE(b.cpp.find("const unsigned known_entries_count = 6;"), std::string::npos) << b.cpp;
}

TEST(KnownEntries, NoFileGivesAnEmptyTable)
{
    TempDir t;
    Baked b = bake(t, "");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.cpp.find("const unsigned known_entries_count = 0;"), std::string::npos) << b.cpp;
}

// Anything but a location stops the build and names the line; nothing is written.
TEST(KnownEntries, MalformedLineIsABuildErrorNamingIt)
{
    struct Case {
        const char *log, *where;
    };
    const Case cases[] = {
        {"00:0150\nfallback log: 2 interpreted ROM addresses\n", "line 2: \"fallback log: 2 interpreted"},
        {"00:0150\n\n0:150\n", "line 3: \"0:150\""},
        {"00:4000\n", "line 1: \"00:4000\""},   // bank 0 ends at 3FFF
        {"03:2000\n", "line 1: \"03:2000\""},   // a switchable bank starts at 4000
        {"02:8000\n", "line 1: \"02:8000\""},
        {"200:4000\n", "line 1: \"200:4000\""}, // MBC5's nine bits end at 1FF
        {"000:0150\n", "line 1: \"000:0150\""},
        {"00:01500\n", "line 1: \"00:01500\""},
        {"01:4000;02:4001\n", "line 1: \"01:4000;02:4001\""},
        {"00:0150\n[x\n01:4000\n", "line 2: \"[x\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        TempDir t;
        Baked b = bake(t, c.log);
        EXPECT_NE(b.status, 0);
        EXPECT_NE(b.err.find(c.where), std::string::npos) << b.err;
        EXPECT_NE(b.err.find("is not a ROM location"), std::string::npos) << b.err;
        EXPECT_TRUE(b.cpp.empty());
    }
}

} // namespace
