// build.sh's own arguments: a file that cannot be used, a missing value or
// an unknown argument stops it with one line before it installs or
// configures anything. It runs from a copy, so that it could not touch this
// build even if it went on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace {

std::string source_script()
{
    std::string here = __FILE__; // .../tests/unit/build_script_test.cpp
    return here.substr(0, here.rfind("/tests/")) + "/build.sh";
}

TEST(BuildScript, BadArgumentsStopWithOneLine)
{
    TempDir project, cwd;
    const std::string script = project.file("build.sh");
    ASSERT_TRUE(write_file(script, read_file(source_script())));
    chmod(script.c_str(), 0755);
    // Relative paths are the caller's: this ROM exists only beside the copy.
    ASSERT_TRUE(write_file(project.file("beside.gb"), {1, 2, 3}));
    mkdir(cwd.file("folder.gb").c_str(), 0755);
    const std::string usage = "usage: ./build.sh [--rom FILE] [--known-entries FILE] | run [ARGS] | test [CTEST ARGS] | "
                              "install|uninstall [PREFIX] | windows [--rom FILE] [--known-entries FILE]\n";
    struct {
        const char *args;
        int status;
        std::string err;
    } cases[] = {
        {"--rom nothere.gb", 1, "build.sh: --rom nothere.gb: no such file\n"},
        {"--rom beside.gb", 1, "build.sh: --rom beside.gb: no such file\n"},
        {"--rom folder.gb", 1, "build.sh: --rom folder.gb: not a regular file\n"},
        {"--known-entries nothere.txt", 1, "build.sh: --known-entries nothere.txt: no such file\n"},
        {"--known-entries /nowhere/entries.txt run", 1, "build.sh: --known-entries /nowhere/entries.txt: no such file\n"},
        {"--rom", 2, "build.sh: --rom needs a file\n" + usage},
        {"--rom ''", 2, "build.sh: --rom needs a file\n" + usage},
        {"--romm x.gb", 2, "build.sh: unknown argument '--romm'\n" + usage},
        {"x.gb run", 2, "build.sh: unknown argument 'x.gb'\n" + usage},
    };
    for (auto c : cases) {
        RunResult r = run_command("cd " + shell_quote(cwd.path) + " && " + shell_quote(script) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(dir_entries(project.path), (std::vector<std::string>{"beside.gb", "build.sh"})) << "nothing configured";
}

} // namespace
