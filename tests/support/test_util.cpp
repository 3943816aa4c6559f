/*
 * Locates the program under test, runs it through the shell and handles the files that tests
 * compare. Two namespace-scope objects set QD_OPTIMISE and XDG_CACHE_HOME as statics are
 * initialised, so later child processes inherit both. The program path comes from the environment
 * or the build; an .exe is hidden behind a shell script that starts wine, so callers use one kind
 * of command line for both. run_command passes output through files in a TempDir, and the
 * unprivileged probe and KillOnExit build on it.
 */
#include "test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "build_config.h"
#include "frontend/file.h"

#ifndef QD_TEST_ROM_DIR
#define QD_TEST_ROM_DIR "."
#endif

namespace {

bool ends_with(const std::string &s, const std::string &end)
{
    // The size test comes first because the subtraction is unsigned and would wrap for a string
    // shorter than the suffix.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string program_path(void)
{
    const char *p = getenv("QD_TEST_PROGRAM");
    // An empty QD_TEST_PROGRAM counts as unset. A relative one is made absolute, so it still holds
    // for a command that changes folder first.
    return p && *p ? std::filesystem::absolute(p).string() : std::string(QD_BUILT_BINARY);
}

// wine by its full path: tests change PATH for the program they start.
std::string wine_path(void)
{
    static std::string found;
    if (found.empty()) {
        std::string path = getenv("PATH") ? getenv("PATH") : "";
        // Walks the colon-separated entries and skips empty ones. With "/a:/b" the start goes 0,
        // 3, then 6, which is past the size of 5 and ends the loop.
        for (size_t at = 0; found.empty() && at <= path.size();) {
            size_t end = path.find(':', at);
            if (end == std::string::npos)
                end = path.size();
            const std::string dir = path.substr(at, end - at), candidate = dir + "/wine";
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
                found = candidate;
            at = end + 1;
        }
        if (found.empty())
            found = "/usr/bin/wine";
    }
    return found;
}

// A script that runs the executable through wine.
bool write_wine_wrapper(const std::string &script, const std::string &exe)
{
    // The shell reads ":-" as "use a default", so the default is "-all", which turns wine's debug
    // output off unless the caller set WINEDEBUG. exec leaves no shell in between, and "$@" keeps
    // arguments with spaces whole.
    const std::string text = "#!/bin/sh\nWINEDEBUG=${WINEDEBUG:--all} exec " + shell_quote(wine_path()) + " " +
                             shell_quote(exe) + " \"$@\"\n";
    if (!write_file(script, std::vector<uint8_t>(text.begin(), text.end())))
        return false;
    std::error_code ec;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec,
                                 ec);
    return !ec;
}

struct WineWrapper {
    TempDir dir;
    std::string script;
};

// The program the tests run (and the code they call) builds no optimised
// code: tests of the optimised code ask for it on their command lines. The
// cache folder is the test process's own (CacheHome below).
const bool no_optimised_code = [] {
    setenv("QD_OPTIMISE", "off", 1);
    return true;
}();

} // namespace

bool qd_test_wine(void)
{
    // Asks program_path, not qd_test_binary, whose result is the wrapper script and has lost the
    // .exe ending.
    return ends_with(program_path(), ".exe");
}

const char *qd_test_binary(void)
{
    // Filled on the first call and then left alone, which keeps the returned pointer valid for
    // later callers.
    static std::string binary;
    if (binary.empty()) {
        binary = program_path();
        if (qd_test_wine()) {
            // Static, so the folder holding the script outlives this call and goes when the
            // process exits.
            static WineWrapper w;
            w.script = w.dir.file("quendrill-recomp");
            write_wine_wrapper(w.script, binary);
            binary = w.script;
        }
    }
    return binary.c_str();
}

std::string program_path_text(const std::string &path)
{
    if (!qd_test_wine())
        return path;
    std::string w = "Z:" + path;
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

bool copy_program(const std::string &path)
{
    std::error_code ec;
    if (!qd_test_wine()) {
        std::filesystem::copy_file(QD_BINARY, path, std::filesystem::copy_options::overwrite_existing, ec);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        return !ec;
    }
    const std::string exe = path + ".exe";
    // Takes the executable itself; QD_BINARY would be the wrapper script here.
    std::filesystem::copy_file(program_path(), exe, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && write_wine_wrapper(path, exe);
}

std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult run_command(const std::string &cmd)
{
    TempDir t;
    // The parentheses make the redirections cover the whole of cmd, even a list such as "a; b".
    std::string full = "( " + cmd + " ) >" + shell_quote(t.file("out")) + " 2>" + shell_quote(t.file("err"));
    int st = system(full.c_str());
    RunResult r;
    // Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    r.out = read_text(t.file("out"));
    r.err = read_text(t.file("err"));
    return r;
}

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/qdtest.XXXXXX";
    char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // "/tmp" is the fallback when mkdtemp failed; it is shared and must not be deleted.
    if (path != "/tmp")
        std::filesystem::remove_all(path, ec);
}

namespace {

// Every test process gets a cache folder of its own, inherited by the runs of
// the program it starts: no test reads or writes the user's cache, and no
// two tests share what one of them learned. Writable by all, for the runs
// made as another user.
struct CacheHome {
    TempDir dir;
    CacheHome()
    {
        std::error_code ec;
        std::filesystem::permissions(dir.path, std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
        setenv("XDG_CACHE_HOME", dir.path.c_str(), 1);
    }
} cache_home;

} // namespace

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void force_crc(std::vector<uint8_t> &data, uint32_t want)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        table[i] = c;
    }
    // four zero bytes from register r give F(r); F is undone byte by byte
    // through the table's unique top bytes
    uint32_t reg = want ^ 0xFFFFFFFFu;
    for (int step = 0; step < 4; step++) {
        uint32_t i = 0;
        // The top byte of the register after a step comes from the table entry alone, so it
        // identifies the index, which was the low byte before the step.
        while ((table[i] >> 24) != (reg >> 24))
            i++;
        reg = ((reg ^ table[i]) << 8) | i;
    }
    const uint32_t before = crc32(data.data(), data.size()) ^ 0xFFFFFFFFu;
    // Feeding four bytes equals XORing them into the register and then feeding zeros, so this word
    // turns the present register into the one found above. It is appended low byte first, the
    // order in which this reflected CRC consumes it.
    const uint32_t word = before ^ reg;
    for (int k = 0; k < 4; k++)
        data.push_back((uint8_t)(word >> (8 * k)));
}

std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)data.data(), (std::streamsize)data.size());
    return (bool)out;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives "a", "",
    // "b".
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string testdata(const std::string &rel)
{
    return std::string(QD_TESTDATA) + "/" + rel;
}

std::string test_rom(const std::string &name)
{
    return std::string(QD_TEST_ROM_DIR) + "/" + name;
}

std::string crc_hex(const std::string &path)
{
    std::vector<uint8_t> d = read_file(path);
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", crc32(d.data(), d.size()));
    return buf;
}

std::vector<int> screenshot_shades(const std::string &path)
{
    const std::vector<uint8_t> d = read_file(path);
    const std::string header = "P6\n160 144\n255\n";
    std::vector<int> shades;
    // The size must be 15 + 69120 = 69135 bytes. Checking it first also ensures the header
    // comparison stays within the data.
    if (d.size() != header.size() + 160 * 144 * 3 || std::string(d.begin(), d.begin() + header.size()) != header)
        return shades;
    static const uint32_t palette[4] = {0xE0F8D0, 0x88C070, 0x346856, 0x081820};
    for (size_t i = header.size(); i < d.size(); i += 3) {
        // Packs red, green and blue as the palette does: bytes E0 F8 D0 give 0xE0F8D0, shade 0.
        const uint32_t rgb = (uint32_t)d[i] << 16 | (uint32_t)d[i + 1] << 8 | d[i + 2];
        int s = -1;
        for (int k = 0; k < 4; k++)
            if (rgb == palette[k])
                s = k;
        shades.push_back(s);
    }
    return shades;
}

bool unprivileged_prefix(std::string *prefix)
{
    *prefix = "";
    if (geteuid() != 0)
        return true;
    // -1 means not yet probed; afterwards 0 or 1 is remembered, so setpriv is tried once per
    // process.
    static int usable = -1;
    const std::string setpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (usable < 0)
        usable = run_command(setpriv + shell_quote(QD_BINARY) + " --help").status == 0;
    *prefix = setpriv;
    return usable == 1;
}

KillOnExit::~KillOnExit()
{
    const std::string pid = read_text(pidfile);
    // A pid file that is missing or empty reads as "", and then nothing is killed.
    if (!pid.empty())
        run_command("kill " + pid.substr(0, pid.find('\n')) + " 2>/dev/null");
}
