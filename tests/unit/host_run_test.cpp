// The program's windowed runs on a private X server: what the window shows,
// failure without a display, a mapping file that is a FIFO, a read-back that
// cannot be written, profiling lines and real-time pacing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gb.h"
#include "host_display.h"
#include "overlay_support.h"
#include "test_util.h"

namespace {

class HostRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << "cannot start Xvfb"; }

    static std::string windowed(const std::string &args)
    {
        return server_->env() + shell_quote(QD_BINARY) + " --interp --no-save " + args;
    }

    static std::string acid2() { return shell_quote(testdata("acid2/dmg-acid2.gb")); }

    static std::unique_ptr<XServer> server_;
};

std::unique_ptr<XServer> HostRun::server_;

int count_matches(const std::string &text, const std::regex &re)
{
    return (int)std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

} // namespace

TEST_F(HostRun, WindowShowsTheScreenshotScaledByWholeFactors)
{
    struct Case {
        const char *args;
        int w, h, scale;
    };
    // Without --dmg the Super Game Boy's 256 x 224 screen is shown.
    const Case cases[] = {
        {"--dmg", 800, 720, 5},
        {"--dmg --scale 2", 320, 288, 2},
        {"--dmg --view frame", 1280, 720, 5},
        {"--dmg --view wide", 1280, 720, 5},
        {"", 768, 672, 3},
        {"--view frame", 1200, 672, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        TempDir t;
        const std::string shot = t.file("window.ppm"), pic = t.file("screenshot.ppm");
        RunResult r = run_command("QD_WINDOW_SHOT=" + shell_quote(shot) + " " +
                                  windowed(std::string(c.args) + " --frames 120 --screenshot " + shell_quote(pic) +
                                           " " + acid2()));
        ASSERT_EQ(r.status, 0) << r.err;
        Ppm window = read_ppm(shot), screen = read_ppm(pic);
        ASSERT_EQ(window.w, c.w);
        ASSERT_EQ(window.h, c.h);
        ASSERT_EQ(screen.w * c.scale, c.w);
        ASSERT_EQ(screen.h * c.scale, c.h);
        for (int y = 0; y < window.h; y++)
            for (int x = 0; x < window.w; x++)
                ASSERT_EQ(window.at(x, y), screen.at(x / c.scale, y / c.scale)) << x << "," << y;
    }
}

TEST_F(HostRun, NoDisplayFailsAtTheSdlStep)
{
    QD_POSIX_ONLY("a missing X display (Windows always has its desktop)");
    for (const char *env : {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ",
                            "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy "}) {
        RunResult r = run_command(std::string(env) + shell_quote(QD_BINARY) + " --dmg --interp --no-save --frames 5 " +
                                  acid2());
        EXPECT_EQ(r.status, 1) << env << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)SDL_(Init|CreateWindow): .+\n"))) << env << r.err;
    }
}

// A FIFO of the mapping file's name is not a mapping file: the windowed
// start says so and goes on, instead of waiting in open() for a writer.
TEST_F(HostRun, AFifoForTheMappingFileDoesNotHoldUpTheStart)
{
    TempDir t;
    ASSERT_EQ(mkfifo(t.file("gamecontrollerdb.txt").c_str(), 0644), 0);
    RunResult r = run_command("cd " + shell_quote(t.path) + " && " + server_->env() + "timeout 60 " +
                              shell_quote(QD_BINARY) + " --interp --no-save --dmg --unthrottled --frames 10 " +
                              acid2());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: cannot read gamecontrollerdb.txt: not a regular file - controller mappings "
                         "not loaded\n"),
              std::string::npos)
        << r.err;
}

// The window's read-back is an output file like the others: a full disk is
// reported with its reason and fails the run.
TEST_F(HostRun, AWindowShotThatCannotBeWrittenFailsTheRun)
{
    RunResult r = run_command("QD_WINDOW_SHOT=/dev/full " + windowed("--dmg --unthrottled --frames 10 " + acid2()));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device\n"), std::string::npos) << r.err;
}

TEST_F(HostRun, ProfileLineEvery120PresentedFrames)
{
    // The last frame ends the run before presenting: 240 frames are shown.
    RunResult r = run_command("QD_PROFILE=1 " + windowed("--dmg --unthrottled --frames 241 " + acid2()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line("profile: 160x144  compose [0-9]+\\.[0-9]{2} ms  upload [0-9]+\\.[0-9]{2} ms  present "
                    "[0-9]+\\.[0-9]{2} ms\n");
    EXPECT_EQ(count_matches(r.err, line), 2) << r.err;
    EXPECT_EQ(count_matches(r.err, std::regex("profile:")), 2) << r.err;
}

namespace {

// How late the machine wakes a sleeping thread, sampled every millisecond
// while a paced run goes on: the same delays hold up the pacer's sleeps and
// the reading of its output, so they widen the tolerance on a loaded machine
// and leave it tight on an idle one.
class WakeLag {
public:
    using Clock = std::chrono::steady_clock;
    WakeLag() : thread_([this] { sample(); }) {}
    ~WakeLag() { stop(); }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // Seconds of delay beyond a millisecond per wake-up, between a and b.
    double between(Clock::time_point a, Clock::time_point b) const
    {
        double sum = 0;
        for (const auto &[at, late] : samples_)
            if (at >= a && at <= b)
                sum += late;
        return sum;
    }

private:
    void sample()
    {
        samples_.reserve(1 << 16);
        while (running_ && samples_.size() < samples_.capacity()) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto after = Clock::now();
            const double late = std::chrono::duration<double>(after - before).count() - 0.002;
            if (late > 0)
                samples_.emplace_back(after, late);
        }
    }
    std::atomic<bool> running_{true};
    std::vector<std::pair<Clock::time_point, double>> samples_;
    std::thread thread_;
};

} // namespace

namespace {

// The profile lines after presented frames 120 and 240 time 120 paced
// frames without SDL's start-up and shutdown; the whole run of 300 frames is
// timed as well. Pacing never runs ahead of the clock, so the lower bounds
// hold under any load; a late wake-up can make a stretch longer (or, at its
// first line, shorter) by as much as the machine lagged.
void expect_paced(const std::string &command)
{
    using Clock = WakeLag::Clock;
    WakeLag lag;
    const auto start = Clock::now();
    FILE *p = popen(("QD_PROFILE=1 " + command + " 2>&1 >/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<Clock::time_point> lines;
    std::string err;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        err += buf;
        if (strncmp(buf, "profile:", 8) == 0)
            lines.push_back(Clock::now());
    }
    const int status = pclose(p);
    const auto end = Clock::now();
    lag.stop();
    const double whole = std::chrono::duration<double>(end - start).count();
    ASSERT_EQ(status, 0) << err;
    ASSERT_EQ(lines.size(), 2u) << err;
    const double paced = std::chrono::duration<double>(lines[1] - lines[0]).count();
    const double frame = (double)CYCLES_PER_FRAME / CPU_HZ;
    const double expect = 120 * frame;
    const double lag_paced = lag.between(lines[0] - std::chrono::milliseconds(100), lines[1]);
    const double lag_whole = lag.between(start, end);
    printf("300 frames: %.3f s; 120 paced frames: %.3f s (%.3f fps, ideal %.3f s); wake-up lag %.3f s, %.3f s\n",
           whole, paced, 120 / paced, expect, lag_paced, lag_whole);
    EXPECT_GE(paced, expect * 0.99 - lag_paced);
    EXPECT_LE(paced, expect * 1.03 + 2 * lag_paced);
    // Frames 1-299 are paced (the last one ends the run before presenting);
    // falling behind resynchronises instead of catching up, so a busy
    // machine only makes a run longer.
    EXPECT_GE(whole, 299 * frame * 0.995);
    // wine alone takes seconds to bring a window up and down
    if (!qd_test_wine()) {
        EXPECT_LE(whole, 300 * frame * 1.10 + 2 * lag_whole);
    }
}

} // namespace

TEST_F(HostRun, PacedAtTheHandheldFrameRate)
{
    expect_paced(windowed("--dmg --frames 300 " + acid2()));
}

// The optimised code's compilers run beside the game (Corrib75's take
// seconds, on every core but one, at the lowest priority) while it is paced.
TEST_F(HostRun, PacedWhileTheOptimisedCodeBuilds)
{
    const std::string rom = testdata("homebrew/corrib75/corrib75.gb");
    if (!std::filesystem::exists(rom))
        GTEST_SKIP() << rom;
    TempDir t;
    const std::string cache = t.file("cache");
    std::atomic<bool> running{true}, seen{false};
    std::thread watch([&] {
        while (running && !seen) {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator("/proc", ec))
                if (read_text(e.path().string() + "/cmdline").find(cache) != std::string::npos)
                    seen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    expect_paced(server_->env() + "XDG_CACHE_HOME=" + shell_quote(cache) + " QD_OPTIMISE=on QD_EXPECT_CRC32=" +
                 crc_hex(rom) + " " + shell_quote(QD_BINARY) + " --no-save --dmg --frames 300 " + shell_quote(rom));
    running = false;
    watch.join();
    EXPECT_TRUE(seen) << "no compiler ran beside the paced frames";
}

TEST_F(HostRun, WideViewShowsThePlayfieldBeyondTheScreen)
{
    const std::string rom = test_rom("wide_playscreen.gb");
    if (!std::filesystem::exists(rom))
        GTEST_SKIP() << "no " << rom;
    TempDir t;
    auto shoot = [&](const char *view) {
        const std::string pic = t.file(std::string(view) + ".ppm");
        RunResult r = run_command(windowed(std::string("--dmg --unthrottled --frames 60 --view ") + view +
                                           " --screenshot " + shell_quote(pic) + " " + shell_quote(rom)));
        EXPECT_EQ(r.status, 0) << r.err;
        return read_ppm(pic);
    };
    Ppm wide = shoot("wide"), original = shoot("original"), framed = shoot("frame");
    ASSERT_EQ(wide.w, 256);
    ASSERT_EQ(wide.h, 144);
    ASSERT_EQ(original.w, 160);
    ASSERT_EQ(framed.w, 256);
    bool extension_differs = false;
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 256; x++) {
            if (x >= 48 && x < 208)
                ASSERT_EQ(wide.at(x, y), original.at(x - 48, y)) << x << "," << y;
            else if (wide.at(x, y) != framed.at(x, y))
                extension_differs = true;
        }
    EXPECT_TRUE(extension_differs) << "the play screen's playfield shows instead of the margin fill";
}

TEST_F(HostRun, SuperGameBoyWindowEqualsTheHeadlessScreenshot)
{
    const std::string rom = test_rom("sgb_screen.gb");
    if (!std::filesystem::exists(rom))
        GTEST_SKIP() << "no " << rom;
    struct Case {
        const char *view;
        int frames, w, h, scale;
    };
    // Frame 57 shows the frozen picture, 117 black under a freeze (see the
    // ROM); the freeze copies must not depend on frames being composed.
    const Case cases[] = {
        {"original", 57, 768, 672, 3}, {"frame", 57, 1200, 672, 3}, {"wide", 57, 1280, 720, 5},
        {"original", 117, 768, 672, 3}, {"wide", 117, 1280, 720, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.view << " frame " << c.frames);
        TempDir t;
        const std::string args = std::string("--unthrottled --view ") + c.view + " --frames " +
                                 std::to_string(c.frames) + " --screenshot ";
        RunResult win = run_command("QD_WINDOW_SHOT=" + shell_quote(t.file("window.ppm")) + " " +
                                    windowed(args + shell_quote(t.file("w.ppm")) + " " + shell_quote(rom)));
        ASSERT_EQ(win.status, 0) << win.err;
        RunResult headless = run_command(shell_quote(QD_BINARY) + " --interp --no-save --headless " + args +
                                         shell_quote(t.file("h.ppm")) + " " + shell_quote(rom));
        ASSERT_EQ(headless.status, 0) << headless.err;
        Ppm window = read_ppm(t.file("window.ppm")), shot = read_ppm(t.file("w.ppm")),
            head = read_ppm(t.file("h.ppm"));
        ASSERT_EQ(window.w, c.w);
        ASSERT_EQ(window.h, c.h);
        ASSERT_EQ(shot.w * c.scale, c.w);
        ASSERT_EQ(shot.h * c.scale, c.h);
        EXPECT_EQ(head.rgb, shot.rgb) << "headless and windowed runs show the same picture";
        ASSERT_TRUE(scaled_copy(window, shot, c.scale));
    }
}
