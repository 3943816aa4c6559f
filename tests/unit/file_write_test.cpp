// file_write and file_read against real folders: links, modes, owners,
// folders that take no new files, failures and kills part-way, FIFOs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/file.h"
#include "test_util.h"

namespace {

bool write_text(const std::string &path, const std::string &text)
{
    return file_write(path.c_str(), text.data(), text.size());
}

bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FileWrite, WritesThroughSymbolicLinks)
{
    struct {
        const char *what;
        const char *link_to; // as stored in the link at saves/game.sav
        const char *real;    // the file that must receive the bytes
    } cases[] = {
        {"relative, into another folder", "../real/game.sav", "real/game.sav"},
        {"absolute", "@/real/game.sav", "real/game.sav"},
        {"a link to a link", "../real/hop.sav", "real/game.sav"},
        {"dangling: the target is created", "../real/new.sav", "real/new.sav"},
    };
    for (auto &c : cases) {
        TempDir t;
        dir_create(t.file("saves").c_str());
        dir_create(t.file("real").c_str());
        write_file(t.file("real/game.sav"), {'o', 'l', 'd'});
        symlink("game.sav", t.file("real/hop.sav").c_str());
        std::string to = c.link_to[0] == '@' ? t.path + (c.link_to + 1) : c.link_to;
        ASSERT_EQ(symlink(to.c_str(), t.file("saves/game.sav").c_str()), 0);
        ASSERT_TRUE(write_text(t.file("saves/game.sav"), "new data")) << c.what;
        EXPECT_TRUE(is_link(t.file("saves/game.sav"))) << c.what << ": the link stays a link";
        EXPECT_EQ(read_text(t.file(c.real)), "new data") << c.what;
        EXPECT_EQ(dir_entries(t.file("saves")), std::vector<std::string>{"game.sav"}) << c.what;
    }

    TempDir t;
    symlink("b", t.file("a").c_str());
    symlink("a", t.file("b").c_str());
    errno = 0;
    EXPECT_FALSE(write_text(t.file("a"), "x")) << "a loop of links";
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(is_link(t.file("a")) && is_link(t.file("b")));
}

TEST(FileWrite, KeepsModeAndOwner)
{
    for (mode_t mode : {0444, 0600, 0640, 0755}) {
        TempDir t;
        std::string p = t.file("game.sav");
        write_file(p, {'o'});
        chmod(p.c_str(), mode);
        ASSERT_TRUE(write_text(p, "new")) << std::oct << mode;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(read_text(p), "new");
    }

    TempDir t;
    struct stat st;
    if (geteuid() != 0) {
        std::printf("owner: only root can hand a file to another user; not checked\n");
        return;
    }
    std::string p = t.file("owned.sav");
    write_file(p, {'o'});
    ASSERT_EQ(chown(p.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(write_text(p, "new"));
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

// No temporary name fits beside a file whose own name is near the limit, as
// none can be made in a folder that is not writable: the file is rewritten in
// place (the same inode), and a missing one is simply created.
TEST(FileWrite, WritesInPlaceWhenNoTemporaryFileCanBeMade)
{
    TempDir t;
    std::string p = t.file(std::string(250, 's'));
    write_file(p, {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'});
    struct stat before, after;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    ASSERT_TRUE(write_text(p, "new"));
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(read_text(p), "new") << "the longer old contents are cut";
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::string fresh = t.file(std::string(250, 'f'));
    ASSERT_TRUE(write_text(fresh, "made"));
    EXPECT_EQ(read_text(fresh), "made");

    // A folder the writer may not add to: as root, whom no folder refuses,
    // the writer is a child process that became "nobody".
    chmod(t.path.c_str(), 0755);
    dir_create(t.file("locked").c_str());
    std::string save = t.file("locked/game.sav"), other = t.file("locked/other.sav");
    write_file(save, {'o', 'l', 'd'});
    if (geteuid() == 0) {
        ASSERT_EQ(chown(save.c_str(), 65534, 65534), 0);
    }
    chmod(t.file("locked").c_str(), 0555);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        bool saved = write_text(save, "new");
        errno = 0;
        bool refused = !write_text(other, "x") && errno == EACCES;
        _exit(saved && refused ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "saved in place; a new file refused with EACCES";
    EXPECT_EQ(read_text(save), "new");
    EXPECT_EQ(dir_entries(t.file("locked")), std::vector<std::string>{"game.sav"});
    chmod(t.file("locked").c_str(), 0755);
}

// In a child process under a file-size limit the write fails half-way: with
// SIGXFSZ ignored it returns false, by default the signal kills the writer
// inside write(). Either way the old file is whole and nothing else is left.
TEST(FileWrite, FailureOrKillPartWayLeavesTheOldFileWhole)
{
    for (bool killed : {false, true}) {
        TempDir t;
        std::string p = t.file("game.sav");
        write_file(p, {'o', 'l', 'd'});
        pid_t pid = fork();
        if (pid == 0) {
            struct rlimit none = {0, 0}, small = {1024, 1024};
            setrlimit(RLIMIT_CORE, &none);
            signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &small);
            std::string big(4096, 'n');
            bool ok = file_write(p.c_str(), big.data(), big.size());
            _exit(!ok && errno == EFBIG ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (killed)
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ);
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "false, with errno EFBIG";
        EXPECT_EQ(read_text(p), "old") << (killed ? "killed" : "failed");
        EXPECT_EQ(dir_entries(t.path), std::vector<std::string>{"game.sav"}) << (killed ? "killed" : "failed");
    }
}

// Temporary files get unique names: the fixed one of old ("NAME.tmp") is
// neither needed nor touched.
TEST(FileWrite, TemporaryNamesAreUnique)
{
    TempDir t;
    std::string p = t.file("game.sav");
    write_file(t.file("game.sav.tmp"), {'k', 'e', 'e', 'p'});
    mkdir(t.file(".game.sav.tmp").c_str(), 0755);
    for (const char *text : {"one", "two", "three"})
        ASSERT_TRUE(write_text(p, text));
    EXPECT_EQ(read_text(p), "three");
    EXPECT_EQ(read_text(t.file("game.sav.tmp")), "keep");
    EXPECT_EQ(dir_entries(t.path), (std::vector<std::string>{".game.sav.tmp", "game.sav", "game.sav.tmp"}));
}

// Two running copies saving the same file at once: every write succeeds and
// the file is always one whole save, never a mix (a shared temporary name
// would let one rename the other's half-written file).
TEST(FileWrite, TwoWritersAtOnce)
{
    TempDir t;
    std::string p = t.file("game.sav");
    write_file(p, std::vector<uint8_t>(0x8000, 0));
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        if (kids[k] == 0) {
            std::vector<uint8_t> data(0x8000);
            bool ok = true;
            for (int i = 0; i < 150 && ok; i++) {
                std::fill(data.begin(), data.end(), (uint8_t)(k * 0x80 + i % 0x80));
                ok = file_write(p.c_str(), data.data(), data.size());
                std::vector<uint8_t> now = read_file(p);
                ok = ok && now.size() == data.size() && std::count(now.begin(), now.end(), now[0]) == 0x8000;
            }
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t kid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(kid, &st, 0), kid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a write failed or a save was mixed";
    }
    EXPECT_EQ(dir_entries(t.path), std::vector<std::string>{"game.sav"});
}

// The dump's PNG writer thread writes while the game thread saves: new files
// must come out as the umask says and the umask itself must stay, however
// the writes overlap (learning the mask by setting it would race).
TEST(FileWrite, WritersOnSeveralThreadsKeepTheUmask)
{
    const mode_t mask = umask(0);
    umask(mask);
    if (mask == 0) {
        GTEST_SKIP() << "started with umask 000: a mask lost to the race would look the same";
    }
    TempDir t;
    constexpr int THREADS = 6, FILES = 400;
    std::vector<std::thread> writers;
    std::vector<int> failed(THREADS, 0);
    for (int k = 0; k < THREADS; k++) {
        writers.emplace_back([&, k] {
            for (int i = 0; i < FILES; i++) {
                const std::string p = t.file(std::to_string(k) + "_" + std::to_string(i));
                failed[k] += !write_text(p, "x");
            }
        });
    }
    for (std::thread &w : writers)
        w.join();
    const mode_t mask_after = umask(mask);
    EXPECT_EQ(mask_after, mask) << "the process umask was changed";
    EXPECT_EQ(std::count(failed.begin(), failed.end(), 0), THREADS) << "a write failed";
    const std::vector<std::string> names = dir_entries(t.path);
    EXPECT_EQ(names.size(), (size_t)THREADS * FILES) << "a temporary file was left";
    int wrong = 0;
    for (const std::string &name : names) {
        struct stat st;
        ASSERT_EQ(stat(t.file(name).c_str(), &st), 0) << name;
        wrong += (st.st_mode & 07777) != (0666 & ~mask);
    }
    EXPECT_EQ(wrong, 0) << "files not made with mode " << std::oct << (0666 & ~mask);
}

TEST(FileRead, OnlyRegularFilesAndNeverBlocks)
{
    TempDir t;
    mkfifo(t.file("fifo").c_str(), 0644);
    mkdir(t.file("dir").c_str(), 0755);
    write_file(t.file("file"), {1, 2, 3});
    symlink("file", t.file("link").c_str());
    alarm(20); // a FIFO opened for reading would wait here for a writer
    struct {
        const char *name;
        const char *why; // null: readable
    } cases[] = {
        {"fifo", "not a regular file"}, {"dir", "not a regular file"}, {"missing", "No such file or directory"},
        {"file", nullptr},              {"link", nullptr},
    };
    for (auto &c : cases) {
        std::string p = t.file(c.name);
        size_t n = 0;
        uint8_t *d = file_read(p.c_str(), &n, 100);
        EXPECT_EQ(d != nullptr, c.why == nullptr) << c.name;
        free(d);
        EXPECT_EQ(file_exists(p.c_str()), c.why == nullptr) << c.name;
        uint64_t size = 0;
        const char *why = file_check(p.c_str(), &size);
        EXPECT_STREQ(why, c.why) << c.name;
        if (!c.why) {
            EXPECT_EQ(size, 3u);
        }
    }
    alarm(0);
}

} // namespace
