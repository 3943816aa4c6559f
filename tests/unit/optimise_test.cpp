// The optimised code through the real program: what its cache holds and
// what it does with a file that is not what it should be, a compiler that is
// missing or fails (TinyCC's code runs, after one note), and compilers that
// end with the program. Every run must give the interpreter's hash log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const int FRAMES = 120;

struct Played {
    RunResult result;
    std::string hash;
};

// One headless run of a project test ROM with the cache in `cache`; `env`
// goes before the program (through env, so that PATH changes only its own).
// Nothing is learned unless `env` says otherwise: learned entries would
// change the units, and so the key, from one start to the next.
Played play(const TempDir &t, const std::string &cache, const std::string &rom, const std::string &env,
         const std::string &args = "")
{
    static int n;
    const std::string log = t.file("hash" + std::to_string(n++) + ".txt");
    const std::string path = test_rom(rom + ".gb");
    RunResult r = run_command("timeout 300 env XDG_CACHE_HOME=" + shell_quote(cache) + " QD_LEARN_EVERY=0 QD_EXPECT_CRC32=" +
                              crc_hex(path) + " " + env + " " + shell_quote(QD_BINARY) +
                              " --dmg --headless --unthrottled --no-save --input random:2 --frames " +
                              std::to_string(FRAMES) + " " + args + " --hash-log " + shell_quote(log) + " " +
                              shell_quote(path));
    return Played{r, read_text(log)};
}

std::string interp_hash(const TempDir &t, const std::string &rom)
{
    return play(t, t.file("unused"), rom, "", "--interp").hash;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Lines of standard error that begin so ("optimised ...", "recompiled ...").
int lines_from(const std::string &err, const std::string &start)
{
    int n = 0;
    for (const std::string &line : split_lines(err))
        n += line.rfind(start, 0) == 0;
    return n;
}

// The cached objects of the tests' images: "CRC-SIZE-KEY.so".
std::vector<std::string> objects(const std::string &cache)
{
    std::vector<std::string> out;
    for (const std::string &name : dir_entries(cache + "/quendrill-recomp"))
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && name[0] != '.')
            out.push_back(name);
    return out;
}

std::string image_prefix(const std::string &rom)
{
    const std::vector<uint8_t> img = read_file(test_rom(rom + ".gb"));
    return crc_hex(test_rom(rom + ".gb")) + "-" + std::to_string(img.size()) + "-";
}

void set_age(const std::string &path, int seconds_ago)
{
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds_ago;
    tv[1] = tv[0];
    utimes(path.c_str(), tv);
}

// What a second start does with the object the first one built, after the
// file was changed as each row says.
TEST(OptimisedCode, CachedAndCheckedBeforeUse)
{
    QD_POSIX_ONLY("the optimising tier (the system's C compiler, fork, exec, dlopen)");
    struct Case {
        const char *name;
        void (*alter)(const std::string &file, const std::string &foreign);
        const char *message; // on the second start's standard error
        bool rebuilt;
    };
    const Case cases[] = {
        {"kept", [](const std::string &, const std::string &) {}, "loaded from", false},
        {"one byte changed",
         [](const std::string &f, const std::string &) {
             std::vector<uint8_t> d = read_file(f);
             d[d.size() / 2] ^= 0x40;
             write_file(f, d);
         },
         "is damaged - building it again", true},
        {"cut short",
         [](const std::string &f, const std::string &) {
             std::vector<uint8_t> d = read_file(f);
             d.resize(d.size() - 7);
             write_file(f, d);
         },
         "is damaged - building it again", true},
        {"another image's",
         [](const std::string &f, const std::string &foreign) { write_file(f, read_file(foreign)); },
         "is not this program's optimised code - building it again", true},
    };
    TempDir t;
    const std::string want = interp_hash(t, "irq_mix");
    ASSERT_FALSE(want.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = t.file(std::string("cache-") + c.name);
        Played other = play(t, cache, "cpu_bound", "QD_OPTIMISE=wait");
        Played first = play(t, cache, "irq_mix", "QD_OPTIMISE=wait");
        ASSERT_EQ(first.result.status, 0) << first.result.err;
        EXPECT_EQ(lines_from(first.result.err, "optimised "), 1) << first.result.err;
        EXPECT_EQ(first.hash, want);
        std::string mine, foreign;
        for (const std::string &o : objects(cache))
            (o.rfind(image_prefix("irq_mix"), 0) == 0 ? mine : foreign) = cache + "/quendrill-recomp/" + o;
        ASSERT_FALSE(mine.empty());
        ASSERT_FALSE(foreign.empty()) << other.result.err;
        c.alter(mine, foreign);

        Played second = play(t, cache, "irq_mix", "QD_OPTIMISE=wait");
        ASSERT_EQ(second.result.status, 0) << second.result.err;
        EXPECT_NE(second.result.err.find(c.message), std::string::npos) << second.result.err;
        EXPECT_EQ(lines_from(second.result.err, "note: "), c.rebuilt ? 1 : 0) << second.result.err;
        EXPECT_EQ(count_of(second.result.err, "s of CPU)"), c.rebuilt ? 1 : 0) << "built again\n"
                                                                                << second.result.err;
        EXPECT_EQ(second.hash, want);
        Played third = play(t, cache, "irq_mix", "QD_OPTIMISE=wait");
        EXPECT_NE(third.result.err.find("loaded from"), std::string::npos) << third.result.err;
        EXPECT_EQ(third.hash, want);
    }
}

// The start-up code that the tier builds includes the learned entries, so
// a start that reads them builds anew and the next one loads that; what is
// learned during a run arrives as TinyCC's code beside the optimised code.
// Every run's hashes stay the interpreter's.
TEST(OptimisedCode, LearnedEntriesAreInTheKeyAndArriveBesideIt)
{
    QD_POSIX_ONLY("the optimising tier (the system's C compiler, fork, exec, dlopen)");
    TempDir t;
    const std::string want = interp_hash(t, "irq_mix");
    ASSERT_FALSE(want.empty());
    const std::string cache = t.file("cache");
    const std::string env = "QD_OPTIMISE=wait QD_LEARN_EVERY=7";
    Played first = play(t, cache, "irq_mix", env);
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    EXPECT_EQ(count_of(first.result.err, "s of CPU)"), 1) << first.result.err;
    EXPECT_EQ(first.hash, want);
    Played second = play(t, cache, "irq_mix", env);
    ASSERT_EQ(second.result.status, 0) << second.result.err;
    EXPECT_NE(second.result.err.find("learned code entries from"), std::string::npos) << second.result.err;
    EXPECT_EQ(count_of(second.result.err, "s of CPU)"), 1) << "built with the learned entries\n" << second.result.err;
    EXPECT_EQ(second.hash, want);
    Played third = play(t, cache, "irq_mix", env);
    EXPECT_NE(third.result.err.find("loaded from"), std::string::npos) << third.result.err;
    EXPECT_EQ(third.hash, want);
    // Nothing learned yet, and the optimised code taking over at a frame
    // after the first batch arrived: the batch's entries stay.
    Played late = play(t, t.file("late"), "irq_mix", "QD_OPTIMISE=40 QD_NATIVE_FRAME=5 QD_LEARN_EVERY=7");
    EXPECT_EQ(late.result.status, 0) << late.result.err;
    EXPECT_EQ(late.hash, want);
}

// A build keeps the image's newest objects and leaves other images' alone;
// what an interrupted build or write left behind goes once it is a day old.
TEST(OptimisedCode, CacheKeepsTheNewestFewPerImage)
{
    QD_POSIX_ONLY("the optimising tier (the system's C compiler, fork, exec, dlopen)");
    TempDir t;
    const std::string cache = t.file("cache"), dir = cache + "/quendrill-recomp";
    fs::create_directories(dir);
    const std::string mine = image_prefix("cpu_bound"), theirs = "0BADF00D-32768-";
    const std::vector<uint8_t> junk(100, 0x5A);
    std::vector<std::string> old;
    for (int i = 0; i < 5; i++) {
        const std::string name = mine + "000000000000000" + std::to_string(i) + ".so";
        ASSERT_TRUE(write_file(dir + "/" + name, junk));
        set_age(dir + "/" + name, 1000 * (i + 1)); // 0 is the newest
        old.push_back(name);
    }
    ASSERT_TRUE(write_file(dir + "/" + theirs + "0000000000000000.so", junk));
    set_age(dir + "/" + theirs + "0000000000000000.so", 100000);
    fs::create_directories(dir + "/.build-stale");
    ASSERT_TRUE(write_file(dir + "/.build-stale/u0.c", junk));
    set_age(dir + "/.build-stale", 2 * 86400);
    fs::create_directories(dir + "/.build-running");
    ASSERT_TRUE(write_file(dir + "/." + mine + "1111111111111111.so.AbCdEf", junk));
    set_age(dir + "/." + mine + "1111111111111111.so.AbCdEf", 2 * 86400);

    Played r = play(t, cache, "cpu_bound", "QD_OPTIMISE=wait");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(lines_from(r.result.err, "optimised "), 1) << r.result.err;

    std::vector<std::string> left = dir_entries(dir);
    std::vector<std::string> built;
    for (const std::string &name : objects(cache))
        if (name.rfind(mine, 0) == 0 && std::find(old.begin(), old.end(), name) == old.end())
            built.push_back(name);
    ASSERT_EQ(built.size(), 1u);
    std::vector<std::string> want = {".build-running", built[0], old[0], old[1], theirs + "0000000000000000.so"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

// Without a compiler, or with one that fails, the game runs on TinyCC's code
// after one note, waiting for the optimised code or not.
TEST(OptimisedCode, WithoutAWorkingCompilerTinyCCCodeRuns)
{
    QD_POSIX_ONLY("the optimising tier (the system's C compiler, fork, exec, dlopen)");
    TempDir t;
    const std::string none = t.file("none"), failing = t.file("failing");
    fs::create_directories(none);
    fs::create_directories(failing);
    // answers --version like a compiler, fails on anything else
    const std::string script = "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'gcc (test) 1.0'; exit 0; }\n"
                               "echo 'u0.c:1: error: the test compiler compiles nothing' >&2\nexit 1\n";
    const std::string gcc = failing + "/gcc";
    ASSERT_TRUE(write_file(gcc, std::vector<uint8_t>(script.begin(), script.end())));
    ASSERT_EQ(chmod(gcc.c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string path;
        const char *mode;
        const char *note;
    };
    const Case cases[] = {
        {"no compiler, waiting", none, "wait", "note: no C compiler (gcc or clang) for the optimised code"},
        {"no compiler, beside the game", none, "on", "note: no C compiler (gcc or clang) for the optimised code"},
        {"failing compiler, waiting", failing, "wait",
         "note: gcc failed on the optimised code (u0.c:1: error: the test compiler compiles nothing) - staying on "
         "TinyCC's code"},
        {"failing compiler, at a frame", failing, "60",
         "note: gcc failed on the optimised code (u0.c:1: error: the test compiler compiles nothing)"},
    };
    const std::string want = interp_hash(t, "irq_mix");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Played r = play(t, t.file(std::string("cache-") + c.name), "irq_mix",
                     "PATH=" + shell_quote(c.path) + " QD_NATIVE_FRAME=0 QD_OPTIMISE=" + c.mode);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_NE(r.result.err.find(c.note), std::string::npos) << r.result.err;
        EXPECT_EQ(lines_from(r.result.err, "note: "), 1) << r.result.err;
        EXPECT_EQ(lines_from(r.result.err, "recompiled "), 1) << r.result.err;
        EXPECT_EQ(lines_from(r.result.err, "optimised "), 0) << r.result.err;
        EXPECT_EQ(r.hash, want);
    }
}

// A program that ends while its optimised code is being built ends the
// compilers too, at once, and leaves no build folder behind: with the real
// compiler, and with one that would never finish.
TEST(OptimisedCode, CompilersEndWithTheProgram)
{
    QD_POSIX_ONLY("the optimising tier (the system's C compiler, fork, exec, dlopen)");
    const std::string rom = testdata("homebrew/corrib75/corrib75.gb");
    if (!fs::exists(rom))
        GTEST_SKIP() << rom;
    TempDir t;
    const std::string hanging = t.file("hanging");
    fs::create_directories(hanging);
    const std::string script = "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'gcc (test) 1.0'; exit 0; }\n"
                               "while :; do /bin/sleep 1; done\n";
    ASSERT_TRUE(write_file(hanging + "/gcc", std::vector<uint8_t>(script.begin(), script.end())));
    ASSERT_EQ(chmod((hanging + "/gcc").c_str(), 0755), 0);
    for (const std::string &path : {std::string(), hanging}) {
        SCOPED_TRACE(path.empty() ? "the system's compiler" : "a compiler that never finishes");
        const std::string cache = t.file(path.empty() ? "cache-real" : "cache-hanging");
        // Every compiler names a file in its build folder, inside the cache.
        auto compilers = [&] {
            int n = 0;
            std::error_code ec;
            for (const auto &e : fs::directory_iterator("/proc", ec))
                n += read_text(e.path().string() + "/cmdline").find(cache) != std::string::npos;
            return n;
        };
        // TinyCC's code from the first instruction: the build starts at once
        // and takes seconds, the run a fraction of one.
        std::atomic<bool> over{false};
        RunResult r;
        std::thread run([&] {
            r = run_command("timeout 60 env XDG_CACHE_HOME=" + shell_quote(cache) +
                            (path.empty() ? "" : " PATH=" + shell_quote(path)) +
                            " QD_NATIVE_FRAME=0 QD_OPTIMISE=on QD_LEARN_EVERY=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " +
                            shell_quote(QD_BINARY) + " --dmg --headless --unthrottled --no-save --frames 3000 " +
                            shell_quote(rom));
            over = true;
        });
        bool seen = false;
        while (!over && !seen) {
            seen = compilers() > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.join();
        ASSERT_TRUE(seen) << "no compiler ran while the program did\n" << r.err;
        ASSERT_EQ(r.status, 0) << "the program waited for its compilers\n" << r.err;
        EXPECT_EQ(lines_from(r.err, "optimised "), 0) << "the build was over before the program\n" << r.err;
        EXPECT_EQ(r.err.find("note: "), std::string::npos) << r.err;
        EXPECT_EQ(dir_entries(cache + "/quendrill-recomp"), std::vector<std::string>{});
        int running = compilers();
        for (int i = 0; i < 50 && running; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            running = compilers();
        }
        EXPECT_EQ(running, 0);
    }
}

} // namespace
