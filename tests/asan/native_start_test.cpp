// The start-up compilation on its worker thread under AddressSanitizer: the
// worker dropped in the middle of a compile (a game restarted or ended early)
// and a finished compile handed over must leave nothing freed twice, used
// after its release or leaked.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "cpu/dispatch.h"
#include "gb.h"
#include "runtime/native.h"
#include "test_util.h"

namespace {

TEST(NativeStart, DroppedAndFinishedCompilesAreClean)
{
    std::vector<uint8_t> img = read_file(testdata("homebrew/corrib75/corrib75.gb"));
    if (img.empty())
        GTEST_SKIP() << "test data missing";
    gb.rom = img.data();
    gb.rom_size = img.size();
    gb.rom_banks = (unsigned)(img.size() / 0x4000);

    dispatch_rebuild(); // no request left over
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        native_start();
        native_discard(); // long before the compile is over
    }
    native_start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!dispatch_dirty && std::chrono::steady_clock::now() < deadline) {
        native_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dispatch_dirty) << err;
    dispatch_rebuild();
    EXPECT_NE(dispatch_lookup(0, 0x0100), nullptr) << err;
    native_start(); // a second game in the same process drops the first one's code
    native_discard();
    dispatch_rebuild();
    EXPECT_EQ(dispatch_lookup(0, 0x0100), nullptr);
    gb.rom = nullptr;
    gb.rom_size = 0;
    gb.rom_banks = 0;
}

// The whole program: ended by its frame limit while the worker still
// compiles (exit stops and waits for it), and after the code took over.
TEST(NativeStart, TheProgramEndsCleanlyBeforeAndAfterTheSwitch)
{
    const std::string rom = testdata("homebrew/corrib75/corrib75.gb");
    if (read_file(rom).empty())
        GTEST_SKIP() << "test data missing";
    for (const char *frames : {"1", "600"}) {
        RunResult r = run_command("QD_EXPECT_CRC32=" + crc_hex(rom) + " timeout 300 " + shell_quote(QD_BINARY_ASAN) +
                                  " --dmg --headless --unthrottled --no-save --frames " + frames + " " +
                                  shell_quote(rom));
        EXPECT_EQ(r.status, 0) << frames << " frames\n" << r.err;
        if (std::string(frames) != "1") {
            EXPECT_NE(r.err.find("recompiled "), std::string::npos) << frames << " frames\n" << r.err;
        }
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << frames << " frames\n" << r.err;
    }
}

// Ended while a batch of learned code compiles: at frame 2 the code learned
// in frame 1 goes to the worker, due at frame 3, and the frame limit comes
// first. The batch is dropped and joined; what was learned is saved.
TEST(NativeStart, TheProgramEndsCleanlyWhileLearnedCodeCompiles)
{
    const std::string rom = test_rom("computed_jumps.gb");
    TempDir t;
    RunResult r = run_command("XDG_CACHE_HOME=" + shell_quote(t.path) +
                              " QD_DEBUG=1 QD_NATIVE_FRAME=0 QD_LEARN_EVERY=1 QD_EXPECT_CRC32=" + crc_hex(rom) +
                              " timeout 300 " + shell_quote(QD_BINARY_ASAN) +
                              " --dmg --headless --unthrottled --no-save --frames 2 " + shell_quote(rom));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("code entries (0 batches"), std::string::npos) << "nothing installed\n" << r.err;
    const std::string saved = read_text(t.path + "/quendrill-recomp/" + crc_hex(rom) + "-32768.entries");
    EXPECT_FALSE(saved.empty()) << r.err;
}

} // namespace
