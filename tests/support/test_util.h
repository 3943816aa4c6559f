// Helpers for tests that run the real program or work with files on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int status;      // exit status, or 128 + signal
    std::string err; // standard error
    std::string out; // standard output
};

// The program under test: the one built beside the tests or, when
// QD_TEST_PROGRAM names another, that one. A Windows executable (".exe") runs
// through wine, by a wrapper script made once per test process.
const char *qd_test_binary(void);
#define QD_BINARY qd_test_binary()
// The program under test is the Windows build under wine.
bool qd_test_wine(void);
// For cases that only POSIX systems have (FIFOs, symbolic links, signals,
// the desktop's dialog programs): skipped on the Windows build's run.
#define QD_POSIX_ONLY(why)                                                                                             \
    do {                                                                                                               \
        if (qd_test_wine())                                                                                            \
            GTEST_SKIP() << "POSIX only: " << why;                                                                     \
    } while (0)
// A path as the program under test names a folder it found itself (its own,
// its data folder): unchanged, or on the Windows run the drive path that
// wine gives it ("Z:\tmp\x" for "/tmp/x").
std::string program_path_text(const std::string &path);
// Copies the program under test to path, ready to run from there (on the
// Windows run: the .exe beside a wrapper of that name).
bool copy_program(const std::string &path);

// Runs a shell command line (arguments must be quoted by the caller).
RunResult run_command(const std::string &cmd);
std::string shell_quote(const std::string &s);

// A fresh folder under /tmp, removed by the destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_file(const std::string &path);
// The names in a folder, sorted (hidden ones included).
std::vector<std::string> dir_entries(const std::string &dir);
bool write_file(const std::string &path, const std::vector<uint8_t> &data);
std::string read_text(const std::string &path);
// The lines of a text, without their newlines.
std::vector<std::string> split_lines(const std::string &text);
std::string testdata(const std::string &rel);
std::string test_rom(const std::string &name);
// Shade 0-3 of every pixel of a 160 x 144 P6 screenshot in the handheld
// palette, row by row, -1 for any other colour; empty for any other file.
std::vector<int> screenshot_shades(const std::string &path);
// Appends four bytes that give the image the wanted CRC-32.
void force_crc(std::vector<uint8_t> &data, uint32_t want);
// "%08X" of the file's CRC-32, for QD_EXPECT_CRC32.
std::string crc_hex(const std::string &path);
// Prefix for a command line that must run without root's right to read and
// write every file: "" when the tests do not run as root, else setpriv as
// "nobody"; false when neither is possible (the case cannot be shown).
bool unprivileged_prefix(std::string *prefix);

// Kills the process whose pid a background start wrote to `pidfile`, when
// the test leaves the scope, however it ends.
struct KillOnExit {
    std::string pidfile;
    ~KillOnExit();
};
