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

std::string bake(const TempDir &t, const std::string &log)
{
    std::string in = t.file("log.txt"), out = t.file("known_entries.cpp");
    EXPECT_TRUE(write_file(in, std::vector<uint8_t>(log.begin(), log.end())));
    RunResult r = run_command("cmake -DIN=" + shell_quote(log.empty() ? std::string() : in) + " -DOUT=" +
                              shell_quote(out) + " -P " + shell_quote(script()));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_text(out);
}

TEST(KnownEntries, FallbackLogLinesBecomeTheTable)
{
    TempDir t;
    std::string cpp = bake(t, "00:0150\n02:4000\nfallback log: junk\n0C:418b\n");
    EXPECT_NE(cpp.find("{0x00, 0x0150},\n    {0x02, 0x4000},\n    {0x0C, 0x418b},\n};"), std::string::npos) << cpp;
    EXPECT_NE(cpp.find("const unsigned known_entries_count = 3;"), std::string::npos) << cpp;
}

TEST(KnownEntries, NoFileGivesAnEmptyTable)
{
    TempDir t;
    std::string cpp = bake(t, "");
    EXPECT_NE(cpp.find("const unsigned known_entries_count = 0;"), std::string::npos) << cpp;
}

} // namespace
