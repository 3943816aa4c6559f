// The battery save as a player meets it, through the real program: saves
// that cannot be loaded are kept, links are followed, kills and signals,
// failing writes, and the note that says where the save goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

std::string program()
{
    return QD_BINARY;
}

// A 32 KiB image with `code` at the entry point and the given RAM-size byte.
std::vector<uint8_t> rom_with(std::vector<uint8_t> code, uint8_t ram_size)
{
    std::vector<uint8_t> rom(32768, 0);
    std::copy(code.begin(), code.end(), rom.begin() + 0x100);
    rom[0x147] = 0x03; // MBC1+RAM+BATTERY: RAM is enabled and disabled
    rom[0x149] = ram_size;
    return rom;
}

// Enables RAM, writes 0x5A to 0xA000 and 0xA7FF, disables RAM (a flush
// request), idles. 2 KiB of RAM.
std::vector<uint8_t> flushing_rom()
{
    return rom_with({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x5A, 0xEA, 0x00, 0xA0, 0xEA, 0xFF, 0xA7, 0xAF, 0xEA, 0x00,
                     0x00, 0x18, 0xFE},
                    1);
}

// Writes 0x5A to 0xA000 and idles with RAM enabled: only the shutdown saves.
std::vector<uint8_t> unflushed_rom()
{
    return rom_with({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x5A, 0xEA, 0x00, 0xA0, 0x18, 0xFE}, 1);
}

// Fills all 8 KiB with a counter E, disables RAM, waits for line 145 (the
// flush has been made at the start of the vertical blank), counts up and
// starts over: every save made is one uniform byte.
std::vector<uint8_t> saving_loop_rom()
{
    return rom_with({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x21, 0x00, 0xA0, 0x7B, 0x22, 0xCB, 0x74, 0x28, 0xFA,
                     0xAF, 0xEA, 0x00, 0x00, 0xF0, 0x44, 0xFE, 0x91, 0x20, 0xFA, 0x1C, 0x18, 0xE5},
                    2);
}

RunResult run(const std::string &args)
{
    return run_command(shell_quote(program()) + " " + args);
}

bool uniform(const std::vector<uint8_t> &d)
{
    return std::set<uint8_t>(d.begin(), d.end()).size() == 1;
}

TEST(BatterySave, ASaveThatCannotBeLoadedIsNeverWrittenOver)
{
    enum Make { BYTES_40000, FOLDER, UNREADABLE, EMPTY, MISSING };
    struct {
        Make make;
        const char *warning; // null: loaded (or none yet), then saved as usual
    } cases[] = {
        {BYTES_40000, "larger than 32 KiB"},
        {FOLDER, "not a regular file"},
        {UNREADABLE, "Permission denied"},
        {EMPTY, nullptr},
        {MISSING, nullptr},
    };
    for (auto &c : cases) {
        std::string as_user; // root reads any file: the unreadable case runs as "nobody"
        if (c.make == UNREADABLE && !unprivileged_prefix(&as_user)) {
            std::printf("unreadable save: cannot run without root's rights here; not checked\n");
            continue;
        }
        TempDir t;
        chmod(t.path.c_str(), 0755);
        std::string rom = t.file("game.gb"), sav = t.file("game.sav");
        write_file(rom, flushing_rom());
        std::vector<uint8_t> old(40000, 0x11);
        if (c.make == BYTES_40000)
            write_file(sav, old);
        if (c.make == FOLDER)
            mkdir(sav.c_str(), 0755);
        if (c.make == UNREADABLE) {
            write_file(sav, std::vector<uint8_t>(0x800, 0x11));
            chmod(sav.c_str(), 0200);
        }
        if (c.make == EMPTY)
            write_file(sav, {});
        RunResult r = run_command(as_user + shell_quote(program()) + " --interp --headless --frames 3 " +
                                  shell_quote(rom));
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.warning) {
            EXPECT_NE(r.err.find("warning: cannot load " + sav + ": " + c.warning +
                                 " - left untouched, saving is off for this run\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("note: battery saves go to"), std::string::npos) << r.err;
            if (c.make == BYTES_40000) {
                EXPECT_EQ(read_file(sav), old);
            }
            if (c.make == FOLDER) {
                EXPECT_TRUE(std::filesystem::is_directory(sav));
            }
            if (c.make == UNREADABLE) {
                chmod(sav.c_str(), 0600);
                EXPECT_EQ(read_file(sav), std::vector<uint8_t>(0x800, 0x11));
            }
        } else {
            EXPECT_NE(r.err.find("note: battery saves go to " + sav + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
            std::vector<uint8_t> now = read_file(sav);
            ASSERT_EQ(now.size(), 0x800u);
            EXPECT_EQ(now[0x7FF], 0x5A);
        }
    }
}

TEST(BatterySave, NoteOnlyWhenThereIsASave)
{
    TempDir t;
    write_file(t.file("plain.gb"), rom_with({0x18, 0xFE}, 0));
    write_file(t.file("game.gb"), flushing_rom());
    for (const char *args : {"plain.gb", "--no-save game.gb"}) {
        RunResult r = run_command("cd " + shell_quote(t.path) + " && " + shell_quote(program()) +
                                  " --interp --headless --frames 2 " + args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("note: battery saves"), std::string::npos) << args << "\n" << r.err;
    }
    EXPECT_EQ(dir_entries(t.path), (std::vector<std::string>{"game.gb", "plain.gb"}));
}

TEST(BatterySave, ASaveReachedThroughALinkIsUpdatedThroughIt)
{
    TempDir t;
    std::filesystem::create_directories(t.file("keep"));
    write_file(t.file("keep/real.sav"), std::vector<uint8_t>(0x800, 0x11));
    ASSERT_EQ(symlink("keep/real.sav", t.file("game.sav").c_str()), 0);
    write_file(t.file("game.gb"), flushing_rom());
    RunResult r = run("--interp --headless --frames 3 " + shell_quote(t.file("game.gb")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(t.file("game.sav")));
    std::vector<uint8_t> real = read_file(t.file("keep/real.sav"));
    ASSERT_EQ(real.size(), 0x800u);
    EXPECT_EQ(real[0], 0x5A);
    EXPECT_EQ(real[1], 0x11) << "loaded through the link first";
}

// A folder and a ROM whose names are not ASCII: the save is read and a new
// file takes the old one's place (a second link to the old file still shows
// the old bytes), each time with the bytes the game did not touch as they
// were loaded; no temporary file is left.
TEST(BatterySave, ANonAsciiPathIsReadAndReplaced)
{
    TempDir t;
    const std::string dir = t.file("Spielst\u00e4nde \u65e5\u672c \u2603");
    std::filesystem::create_directories(dir);
    const std::string rom = dir + "/Spiel \u00fc.gb", sav = dir + "/Spiel \u00fc.sav";
    write_file(rom, flushing_rom());
    std::vector<uint8_t> old(0x800, 0x11);
    for (int run_no = 1; run_no <= 2; run_no++) {
        SCOPED_TRACE("run " + std::to_string(run_no));
        old[(size_t)run_no] = (uint8_t)(0x20 + run_no);
        write_file(sav, old);
        const std::string before = t.file("before" + std::to_string(run_no) + ".sav");
        ASSERT_EQ(link(sav.c_str(), before.c_str()), 0);
        RunResult r = run("--interp --headless --frames 3 " + shell_quote(rom));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("note: battery saves go to " + sav + "\n"), std::string::npos) << r.err;
        std::vector<uint8_t> want = old;
        want[0] = want[0x7FF] = 0x5A;
        EXPECT_TRUE(read_file(sav) == want);
        EXPECT_TRUE(read_file(before) == old) << "replaced, not rewritten in place";
        EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"Spiel \u00fc.gb", "Spiel \u00fc.sav"}));
    }
}

// A save longer than the cartridge's RAM (another emulator's clock footer, a
// save from a larger cartridge) loads its first bytes; the rest is written
// back after the RAM as it was, by the flush and by the shutdown alike.
TEST(BatterySave, BytesPastTheCartridgeRamAreKept)
{
    struct {
        uint8_t ram_size; // header byte: 1 = 2 KiB, 2 = 8 KiB
        size_t file_size;
    } cases[] = {{2, 0x2001}, {2, 0x2000 + 48}, {2, 0x8000}, {1, 0x2000}, {1, 0x800 + 44}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "RAM byte " << (int)c.ram_size << ", " << c.file_size << " bytes");
        const size_t ram = c.ram_size == 1 ? 0x800 : 0x2000;
        TempDir t;
        std::string rom = t.file("game.gb"), sav = t.file("game.sav");
        std::vector<uint8_t> image = flushing_rom();
        image[0x149] = c.ram_size;
        write_file(rom, image);
        std::vector<uint8_t> old(c.file_size);
        for (size_t i = 0; i < old.size(); i++)
            old[i] = (uint8_t)(i * 7 + 3);
        write_file(sav, old);
        RunResult r = run("--interp --headless --frames 3 " + shell_quote(rom));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        std::vector<uint8_t> want = old;
        want[0] = want[0x7FF] = 0x5A;
        std::vector<uint8_t> now = read_file(sav);
        ASSERT_EQ(now.size(), want.size());
        EXPECT_TRUE(now == want) << "the RAM's bytes are new, the rest as loaded";
        EXPECT_EQ(std::vector<uint8_t>(now.begin() + ram, now.end()),
                  std::vector<uint8_t>(old.begin() + ram, old.end()));
    }
}

// A save the program makes is new to the folder: it gets the mode the
// umask of the program's start gives.
TEST(BatterySave, ANewSaveIsMadeAsTheUmaskSays)
{
    QD_POSIX_ONLY("file modes and the umask");
    for (mode_t mask : {022, 027, 077, 002}) {
        TempDir t;
        write_file(t.file("game.gb"), flushing_rom());
        char set[32];
        snprintf(set, sizeof set, "umask %03o; ", (unsigned)mask);
        RunResult r = run_command(set + shell_quote(program()) + " --interp --headless --frames 3 " +
                                  shell_quote(t.file("game.gb")));
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(t.file("game.sav").c_str(), &st), 0) << r.err;
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << "umask " << mask;
    }
}

// Starts the program with stderr to err_path; returns its pid.
pid_t spawn(const std::vector<std::string> &args, const std::string &err_path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // as from a terminal, whatever started the tests (a shell's
        // background jobs inherit SIGINT ignored)
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        std::vector<char *> argv = {(char *)QD_BINARY};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(QD_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// Polls for up to 20 s.
template <typename Ready>
bool wait_until(Ready ready)
{
    for (int i = 0; i < 2000; i++) {
        if (ready())
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// The game saves a few hundred times a second here; whenever the kill lands,
// the file is one complete save, old or new.
TEST(BatterySave, KillNineLeavesTheSaveWhole)
{
    TempDir t;
    std::string rom = t.file("game.gb"), sav = t.file("game.sav");
    write_file(rom, saving_loop_rom());
    for (int after_ms : {0, 37, 111, 203}) {
        std::vector<uint8_t> old(0x2000, 0x11);
        write_file(sav, old);
        pid_t pid = spawn({"--interp", "--headless", rom}, t.file("err"));
        EXPECT_TRUE(wait_until([&] { return read_file(sav) != old; })) << "no save was made";
        usleep(after_ms * 1000);
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << read_text(t.file("err"));
        std::vector<uint8_t> now = read_file(sav);
        ASSERT_EQ(now.size(), 0x2000u) << after_ms;
        EXPECT_TRUE(uniform(now)) << after_ms;
    }
}

// With the file-size limit below the save's size every save fails the same
// way: one warning with the reason, and the old file stays whole.
TEST(BatterySave, AFailingSaveIsReportedOnceWithItsReason)
{
    QD_POSIX_ONLY("a file-size limit (ulimit -f, SIGXFSZ)");
    TempDir t;
    std::string rom = t.file("game.gb"), sav = t.file("game.sav");
    write_file(rom, saving_loop_rom());
    std::vector<uint8_t> old(0x2000, 0x11);
    write_file(sav, old);
    RunResult r = run_command("trap '' XFSZ; ulimit -f 4; " + shell_quote(program()) +
                              " --interp --headless --frames 300 " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "warning: cannot write " + sav + ": File too large\n";
    size_t first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning: cannot write", first + 1), std::string::npos) << r.err;
    EXPECT_EQ(read_file(sav), old);
    EXPECT_EQ(dir_entries(t.path), (std::vector<std::string>{"game.gb", "game.sav"}));
}

// A headless run ended by SIGTERM or SIGINT shuts down as on quit: the
// battery save and the end-of-run files are written, the status is 0.
TEST(BatterySave, QuitSignalsEndAHeadlessRunInOrder)
{
    QD_POSIX_ONLY("SIGTERM and SIGINT (Windows has console events)");
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir t;
        std::string rom = t.file("game.gb"), err = t.file("err"), log = t.file("fallback.txt");
        write_file(rom, unflushed_rom());
        pid_t pid = spawn({"--interp", "--headless", "--log-fallback", log, rom}, err);
        // the note comes after the host's start, where the handlers are set
        EXPECT_TRUE(wait_until([&] { return read_text(err).find("note: battery saves") != std::string::npos; }));
        kill(pid, sig);
        int st = 0;
        if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; })) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            FAIL() << strsignal(sig) << ": still running";
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << strsignal(sig) << "\n" << read_text(err);
        std::vector<uint8_t> sav = read_file(t.file("game.sav"));
        ASSERT_EQ(sav.size(), 0x800u) << strsignal(sig);
        EXPECT_EQ(sav[0], 0x5A);
        EXPECT_NE(read_text(log).find("00:0100\n"), std::string::npos) << strsignal(sig);
    }
}

} // namespace
