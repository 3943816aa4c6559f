// The Win32 side of the system layer, run under wine: the browser's paths
// (drives, shares), file replacement and its error texts, and the native
// code's pages.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "os/os.h"
#include "os/win32_text.h"

namespace {

// Checks browse paths, file writes and executable pages against the real system calls, comparing
// results with literal strings and sizes. Listing functions hand entries to a callback with a user
// pointer, which the callbacks here cast back to a vector. The file tests each own a Folder, whose
// constructor makes a scratch directory and whose destructor empties it, so files must be closed
// and stay directly inside it.
TEST(BrowsePaths, DrivesAndSharesAreTops)
{
    // A drive or share root keeps its trailing backslash, since a bare "C:" means the current
    // directory on that drive. An empty parent stands for the list of drives, which is its own
    // parent.
    const struct {
        const char *folder, *parent;
    } parents[] = {
        {"C:\\Games\\Quendrill", "C:\\Games"}, {"C:\\Games", "C:\\"},   {"C:\\", ""},
        {"\\\\nas\\roms\\gb", "\\\\nas\\roms\\"}, {"\\\\nas\\roms\\", ""}, {"\\\\nas\\roms", ""},
        {"D:/mixed/slashes", "D:/mixed"},        {"", ""},
    };
    for (const auto &c : parents)
        EXPECT_EQ(os_browse_parent(c.folder), c.parent) << c.folder;
    const struct {
        const char *folder, *name, *child;
    } children[] = {
        {"", "C:", "C:\\"}, {"C:\\", "Games", "C:\\Games"}, {"C:\\Games", "rom.gb", "C:\\Games\\rom.gb"},
        {"\\\\nas\\roms\\", "gb", "\\\\nas\\roms\\gb"},
    };
    // A separator goes in only where the folder lacks one: "C:\\" plus "Games" must not double it.
    for (const auto &c : children)
        EXPECT_EQ(os_browse_child(c.folder, c.name), c.child) << c.folder << " + " << c.name;
    EXPECT_STREQ(os_path_name("C:\\a/b\\rom.gb"), "rom.gb");
    EXPECT_STREQ(os_path_name("rom.gb"), "rom.gb");
}

void collect(const char *name, bool is_dir, void *user)
{
    static_cast<std::vector<std::pair<std::string, bool>> *>(user)->emplace_back(name, is_dir);
}

TEST(BrowsePaths, TheTopListsTheDrives)
{
    std::vector<std::pair<std::string, bool>> drives;
    ASSERT_TRUE(os_browse_list("", collect, &drives));
    ASSERT_FALSE(drives.empty());
    for (const auto &d : drives) {
        EXPECT_EQ(d.first.size(), 2u) << d.first;
        EXPECT_EQ(d.first[1], ':') << d.first;
        EXPECT_TRUE(d.second);
    }
}

// Scratch directory named with the process id, so that concurrent runs do not share one.
struct Folder {
    std::string path;
    Folder()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // GetTempPathW ends its result with a backslash, so none is added. The multi-byte UTF-8
        // characters and spaces make each path depend on correct conversion to UTF-16.
        path = win32_utf8(tmp) + "qd os test \xC3\xA9\xE6\x97\xA5 " + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(win32_wide(path.c_str()).c_str(), nullptr);
    }
    ~Folder()
    {
        std::vector<std::string> names;
        dir_list(path.c_str(), [](const char *n, bool, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(n); },
                 &names);
        // RemoveDirectoryW takes only an empty directory, so the files go first.
        for (const std::string &n : names)
            DeleteFileW(win32_wide((path + "\\" + n).c_str()).c_str());
        RemoveDirectoryW(win32_wide(path.c_str()).c_str());
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        dir_list(path.c_str(), [](const char *s, bool, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(s); },
                 &n);
        return n;
    }
};

std::string read_all(const std::string &path)
{
    size_t n = 0;
    uint8_t *d = file_read(path.c_str(), &n, 1 << 20);
    // A failed read gives an empty string, the same as an empty file.
    std::string s = d ? std::string(reinterpret_cast<char *>(d), n) : std::string();
    free(d);
    return s;
}

// A new file takes the old one's name: a second link to the old file keeps
// the old bytes, and no temporary file is left beside it.
TEST(FileWrite, ReplacesInOneStepWithNoTemporaryLeft)
{
    Folder f;
    const std::string path = f.path + "\\save \xC3\xBC.sav", link = f.path + "\\before.sav";
    ASSERT_TRUE(file_write(path.c_str(), "first", 5));
    EXPECT_EQ(read_all(path), "first");
    ASSERT_TRUE(CreateHardLinkW(win32_wide(link.c_str()).c_str(), win32_wide(path.c_str()).c_str(), nullptr));
    ASSERT_TRUE(file_write(path.c_str(), "second!", 7)) << strerror(errno);
    EXPECT_EQ(read_all(path), "second!");
    EXPECT_EQ(read_all(link), "first");
    // A leftover temporary would show up as a third name. The order is compared too: before.sav
    // comes first although it was created later.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"before.sav", "save \xC3\xBC.sav"}));
}

// The texts that the messages print, as on Linux.
TEST(FileWrite, FailuresSayWhyAsOnLinux)
{
    Folder f;
    ASSERT_TRUE(file_write((f.path + "\\file").c_str(), "x", 1));
    // Cleared before each call, so a stale errno cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(file_write((f.path + "\\file\\out").c_str(), "x", 1));
    EXPECT_STREQ(strerror(errno), "Not a directory");
    errno = 0;
    EXPECT_EQ(os_fopen((f.path + "\\file\\out").c_str(), "wb"), nullptr);
    EXPECT_STREQ(strerror(errno), "Not a directory");
    errno = 0;
    // A missing folder must read differently from a file used as a folder, as above.
    EXPECT_EQ(os_fopen((f.path + "\\missing\\out").c_str(), "wb"), nullptr);
    EXPECT_STREQ(strerror(errno), "No such file or directory");
    errno = 0;
    EXPECT_FALSE(file_write(f.path.c_str(), "x", 1));
    EXPECT_STREQ(strerror(errno), "Is a directory");
    EXPECT_STREQ(file_check(f.path.c_str(), nullptr), "not a regular file");
    EXPECT_STREQ(file_check((f.path + "\\none").c_str(), nullptr), "No such file or directory");
}

void near_function(void) {}

// Close enough to the program for 32-bit displacements, as the POSIX hint
// asks for; the pages can be written and given back.
TEST(CodeMemory, PagesNearTheProgram)
{
    OsCodeMemory m{};
    const uintptr_t host = reinterpret_cast<uintptr_t>(&near_function);
    // 100000 is not a whole number of 4096-byte pages; rounding up gives 25 pages, or 102400
    // bytes, hence the check for at least the requested size.
    ASSERT_TRUE(os_code_map(&m, 100000, reinterpret_cast<const void *>(&near_function)));
    const uintptr_t at = reinterpret_cast<uintptr_t>(m.at);
    EXPECT_GE(m.size, 100000u);
    // Subtracts the smaller address from the larger, as the unsigned difference would otherwise
    // wrap when the block lies below the program.
    EXPECT_LT(at > host ? at - host : host - at, (uintptr_t)1 << 31);
    memset(m.at, 0, m.size); // no table registered: the first word is null
    os_code_unmap(&m);
    EXPECT_EQ(m.at, nullptr);
}

} // namespace
