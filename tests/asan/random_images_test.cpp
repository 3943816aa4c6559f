// Random 64 KiB images under AddressSanitizer: whatever the bytes, a run ends
// at the frame limit or with the illegal-opcode line, never with a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_util.h"

namespace {

class RandomImages : public ::testing::TestWithParam<int> {};

TEST_P(RandomImages, EndCleanly)
{
    TempDir t;
    std::mt19937 rng(1000u + (unsigned)GetParam());
    // a batch per test keeps the process count manageable under ctest -j
    for (int i = 0; i < 20; i++) {
        std::vector<uint8_t> img(0x10000);
        for (auto &b : img)
            b = (uint8_t)rng();
        std::string path = t.file("r" + std::to_string(i) + ".gb");
        write_file(path, img);
        RunResult r = run_command(shell_quote(QD_BINARY_ASAN) + " --dmg --interp --headless --unthrottled --no-save "
                                  "--frames 120 " + shell_quote(path));
        SCOPED_TRACE(path);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
        if (r.status == 1) {
            ASSERT_NE(r.err.find(" - CPU locked up\n"), std::string::npos) << r.err;
        }
        ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        ASSERT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, RandomImages, ::testing::Range(0, 10));

} // namespace
