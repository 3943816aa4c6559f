// File helpers over POSIX calls.
#include "frontend/file.h"
#include "os/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The mask for new files, read once before main, while no other thread can
// be making files: reading it means setting it, and two threads doing that at
// once can leave it at 0, or give a file made meanwhile the wrong mode.
const mode_t start_umask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
}();

// Opens a regular file for reading, or fails with *not_regular set for any
// other kind of file. The kind is checked before the open and again on the
// descriptor, so a name swapped for a FIFO in between cannot block the read.
int open_regular(const char *path, struct stat *st, bool *not_regular)
{
    *not_regular = false;
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (stat(path, st) != 0)
        return -1;
    if (!S_ISREG(st->st_mode)) {
        *not_regular = true;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        *not_regular = true;
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const void *data, size_t count)
{
    const char *p = (const char *)data;
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= (size_t)n;
    }
    return true;
}

// The final component followed through symbolic links (relative ones resolve
// against their link's folder), so the rename replaces the real file and not
// the link. False for a loop of links.
bool resolve_links(const char *path, std::string *out)
{
    std::string p = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p;
            return true;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0 || (size_t)n >= sizeof buf) {
            *out = p;
            return true;
        }
        std::string link(buf, (size_t)n);
        size_t slash = p.rfind('/');
        if (link[0] != '/' && slash != std::string::npos)
            link = p.substr(0, slash + 1) + link;
        p = link;
    }
    errno = ELOOP;
    return false;
}

struct Target {
    std::string path, dir, base;
    bool exists;
    struct stat old; // valid when exists
};

// Bytes, owner and mode of the new file, then on disk before it is named.
bool fill(int fd, const Target &t, const void *data, size_t count)
{
    if (!write_all(fd, data, count))
        return false;
    mode_t mode;
    if (t.exists) {
        if (t.old.st_uid != geteuid() || t.old.st_gid != getegid())
            (void)!fchown(fd, t.old.st_uid, t.old.st_gid); // only where permitted
        mode = t.old.st_mode & 07777;
    } else {
        mode = 0666 & ~start_umask;
    }
    return fchmod(fd, mode) == 0 && fsync(fd) == 0;
}

enum Replace { REPLACED, FAILED, NO_TEMP };

std::string unique_suffix(void)
{
    static const char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = ((uint64_t)getpid() << 32) ^ (uint64_t)ts.tv_nsec ^ (++counter * 0x9E3779B97F4A7C15ull);
    std::string s;
    for (int i = 0; i < 6; i++) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        s += CHARS[x % (sizeof CHARS - 1)];
    }
    return s;
}

Replace rename_into_place(const std::string &tmp, const Target &t)
{
    if (rename(tmp.c_str(), t.path.c_str()) == 0)
        return REPLACED;
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return FAILED;
}

// The new file has no name until it is complete: a process killed while
// writing leaves nothing behind, only one killed between the link and the
// rename does.
Replace replace_unnamed(const Target &t, const void *data, size_t count)
{
    int fd = open(t.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return NO_TEMP;
    if (!fill(fd, t, data, count)) {
        int e = errno;
        close(fd);
        errno = e;
        return FAILED;
    }
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 16; attempt++) {
        std::string tmp = t.dir + "/." + t.base + "." + unique_suffix();
        if (linkat(AT_FDCWD, proc, AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (close(fd) != 0) {
                int e = errno;
                unlink(tmp.c_str());
                errno = e;
                return FAILED;
            }
            return rename_into_place(tmp, t);
        }
        if (errno != EEXIST)
            break;
    }
    int e = errno;
    close(fd);
    errno = e;
    return NO_TEMP;
}

// Where unnamed files are not supported: a named one from mkstemp.
Replace replace_named(const Target &t, const void *data, size_t count)
{
    std::string tmp = t.dir + "/." + t.base + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return NO_TEMP;
    bool ok = fill(fd, t, data, count);
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = e;
        return FAILED;
    }
    return rename_into_place(tmp, t);
}

// The last resort for a writable file in a folder that is not: not atomic,
// but same-sized saves overwrite every byte. A new file has nothing to lose.
bool write_in_place(const Target &t, const void *data, size_t count)
{
    int fd = t.exists ? open(t.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                      : open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, data, count) && ftruncate(fd, (off_t)count) == 0 && fsync(fd) == 0;
    int e = errno;
    if (close(fd) != 0 && ok)
        return false;
    errno = e;
    return ok;
}

} // namespace

uint8_t *file_read(const char *path, size_t *out_size, size_t max_size)
{
    struct stat st;
    bool not_regular;
    int fd = open_regular(path, &st, &not_regular);
    if (fd < 0)
        return nullptr;
    if (st.st_size <= 0 || (uint64_t)st.st_size > max_size) {
        close(fd);
        return nullptr;
    }
    size_t size = (size_t)st.st_size;
    uint8_t *buf = (uint8_t *)malloc(size);
    size_t got = 0;
    while (buf && got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (!buf || got != size) {
        free(buf);
        return nullptr;
    }
    *out_size = size;
    return buf;
}

bool file_write(const char *path, const void *data, size_t count)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    Target t;
    if (!resolve_links(path, &t.path))
        return false;
    size_t slash = t.path.rfind('/');
    t.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : t.path.substr(0, slash);
    t.base = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    t.exists = stat(t.path.c_str(), &t.old) == 0;
    if (t.exists && !S_ISREG(t.old.st_mode)) {
        errno = S_ISDIR(t.old.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    Replace r = replace_unnamed(t, data, count);
    if (r == NO_TEMP)
        r = replace_named(t, data, count);
    if (r == NO_TEMP)
        return write_in_place(t, data, count);
    return r == REPLACED;
}

bool file_exists(const char *path)
{
    return file_check(path, nullptr) == nullptr;
}

const char *file_check(const char *path, uint64_t *out_size)
{
    struct stat st;
    bool not_regular;
    int fd = open_regular(path, &st, &not_regular);
    if (fd < 0)
        return not_regular ? "not a regular file" : strerror(errno);
    close(fd);
    if (out_size)
        *out_size = (uint64_t)st.st_size;
    return nullptr;
}

bool dir_list(const char *path, void (*cb)(const char *name, bool is_dir, void *user), void *user)
{
    if (strlen(path) > 1099)
        return false;
    DIR *dir = opendir(path);
    if (!dir)
        return false;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || strlen(e->d_name) > 600)
            continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            std::string full = std::string(path) + "/" + e->d_name;
            struct stat st;
            is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        cb(e->d_name, is_dir, user);
    }
    closedir(dir);
    return true;
}

bool dir_create(const char *path)
{
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] == '/' || p[i] == '\\')
            mkdir(p.substr(0, i).c_str(), 0777);
    }
    mkdir(p.c_str(), 0777);
    return true;
}

int os_create(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool os_is_regular_fd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool os_write_at(int fd, const void *data, size_t count, uint64_t offset)
{
    ssize_t n;
    do
        n = pwrite(fd, data, count, (off_t)offset);
    while (n < 0 && errno == EINTR);
    if (n != (ssize_t)count) {
        if (n >= 0)
            errno = EIO;
        return false;
    }
    return true;
}

bool os_truncate(int fd, uint64_t size)
{
    return ftruncate(fd, (off_t)size) == 0;
}

FILE *os_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

bool os_stat(const char *path, OsFileInfo *info)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    *info = OsFileInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), (uint64_t)st.st_size};
    return true;
}

bool os_is_dir(const char *path)
{
    OsFileInfo i;
    return os_stat(path, &i) && i.is_dir;
}

bool os_is_file(const char *path)
{
    OsFileInfo i;
    return os_stat(path, &i) && i.is_file;
}

std::string os_browse_start(const char *current)
{
    char real[PATH_MAX];
    std::string dir = current;
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (current[0] && os_is_dir(dir.c_str()) && realpath(dir.c_str(), real))
        return real;
    if (getcwd(real, sizeof real))
        return real;
    return "/";
}

std::string os_browse_parent(const std::string &folder)
{
    if (folder == "/")
        return "";
    size_t slash = folder.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string os_browse_child(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

const char *os_path_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool os_browse_list(const std::string &folder, void (*cb)(const char *name, bool is_dir, void *user), void *user)
{
    return dir_list(folder.c_str(), cb, user);
}
