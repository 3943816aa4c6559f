// File helpers over Win32 calls, with the POSIX version's behaviour: UTF-8
// paths become UTF-16 at the call, failures leave errno set, only regular
// files are read, and a write replaces the file in one step.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/file.h"
#include "os/os.h"
#include "os/win32_text.h"

// Gives the rest of the program POSIX-like file calls on top of Win32 handles. Paths are widened
// first, the Win32 call runs, and a failure's last-error code is mapped here to an errno value,
// with EIO for codes not listed. Reads go through a check that the name is a regular file; writes
// build a temporary file beside the target and move it over, falling back to writing in place only
// when no temporary could be made. The browsing functions at the end work on UTF-8 strings and use
// an empty folder name for the list of drives.
int win32_errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

namespace {

// Call this directly after the failing Win32 call: a later call, even a CloseHandle, may replace
// the thread's last-error code.
void set_errno(void)
{
    errno = win32_errno(GetLastError());
}

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// Windows says "path not found" where a folder on the way is a file; POSIX
// systems, and so the messages, say "Not a directory".
void refine_missing(const std::wstring &path)
{
    // Only "missing" is open to a better answer; other errors stay as they are.
    if (errno != ENOENT)
        return;
    std::wstring p = path;
    for (;;) {
        // Each round drops trailing separators, then the last name, then the separators before it.
        // "C:\a\b.txt\c" becomes "C:\a\b.txt"; if that is a file, errno turns into ENOTDIR. The
        // walk ends at the first ancestor that exists, at a drive's colon or when nothing is left.
        size_t end = p.size();
        while (end > 0 && is_separator(p[end - 1]))
            end--;
        while (end > 0 && !is_separator(p[end - 1]))
            end--;
        while (end > 0 && is_separator(p[end - 1]))
            end--;
        if (end == 0 || p[end - 1] == L':')
            return;
        p.resize(end);
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a != INVALID_FILE_ATTRIBUTES) {
            if (!(a & FILE_ATTRIBUTE_DIRECTORY))
                errno = ENOTDIR;
            return;
        }
    }
}

// An empty result is the one failure sign callers need to test, and errno is already set when they
// see it.
std::wstring wide_path(const char *path)
{
    std::wstring w = win32_wide(path);
    if (w.empty())
        errno = ENOENT;
    return w;
}

// Follows links like POSIX stat; only a file that cannot be opened at all
// (the page file) is described by its directory entry instead.
bool stat_wide(const std::wstring &w, OsFileInfo *info)
{
    // Asking for no access rights is enough to query a file and works on files whose contents may
    // not be read. The backup flag is what lets CreateFileW open a folder.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved now, because the attribute query below can overwrite the last error, and the errno
        // reported should be that of the open.
        DWORD e = GetLastError();
        WIN32_FILE_ATTRIBUTE_DATA a;
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) ||
            !GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
            errno = win32_errno(e);
            refine_missing(w);
            return false;
        }
        const bool dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        *info = OsFileInfo{dir, !dir, dir ? 0 : ((uint64_t)a.nFileSizeHigh << 32 | a.nFileSizeLow)};
        return true;
    }
    BY_HANDLE_FILE_INFORMATION fi;
    const DWORD type = GetFileType(h);
    const bool ok = GetFileInformationByHandle(h, &fi) != 0;
    // Taken before CloseHandle, which could change the last error.
    if (!ok)
        set_errno();
    CloseHandle(h);
    if (!ok) {
        // a device ("NUL", "COM1") has no file information: it exists, but
        // is neither a folder nor a regular file
        if (type != FILE_TYPE_DISK) {
            *info = OsFileInfo{false, false, 0};
            return true;
        }
        return false;
    }
    const bool dir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *info = OsFileInfo{dir, !dir && type == FILE_TYPE_DISK,
                       dir ? 0 : ((uint64_t)fi.nFileSizeHigh << 32 | fi.nFileSizeLow)};
    return true;
}

// Opens a regular file for reading, or fails with *not_regular set for any
// other kind of file.
HANDLE open_regular(const char *path, uint64_t *size, bool *not_regular)
{
    *not_regular = false;
    if (!path || !*path) {
        errno = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring w = wide_path(path);
    if (w.empty())
        return INVALID_HANDLE_VALUE;
    OsFileInfo info;
    if (!stat_wide(w, &info))
        return INVALID_HANDLE_VALUE;
    // Tested before the open for reading, so a device name such as "NUL" is turned away without
    // being opened for data.
    if (!info.is_file) {
        *not_regular = true;
        return INVALID_HANDLE_VALUE;
    }
    // Full sharing lets other programs go on writing, renaming or deleting the file while it is
    // open here.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno();
        return h;
    }
    LARGE_INTEGER n;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &n)) {
        *not_regular = true;
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    *size = (uint64_t)n.QuadPart;
    return h;
}

bool write_all(HANDLE h, const void *data, size_t count)
{
    const char *p = (const char *)data;
    while (count > 0) {
        // WriteFile counts in 32 bits, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5 GiB. The loop advances by what was really written, and zero
        // bytes of progress counts as failure so that it cannot spin.
        DWORD chunk = count > (1u << 30) ? (1u << 30) : (DWORD)count, done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) {
            set_errno();
            return false;
        }
        p += done;
        count -= done;
    }
    return true;
}

// The path split for building a sibling name: dir and base are derived from path after links are
// resolved, so the temporary file lands in the real file's folder.
struct Target {
    std::wstring path, dir, base;
    bool exists;
    DWORD attributes; // valid when exists
};

// The final path of an existing file, through symbolic links and junctions,
// so that the replace puts the new file where the old one really is.
std::wstring final_path(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Failing to open or to resolve is not an error here: the path as given is used instead. The
    // same holds for a result too long for the buffer, where the returned length is not below the
    // buffer's size.
    if (h == INVALID_HANDLE_VALUE)
        return path;
    wchar_t buf[4096];
    DWORD n = GetFinalPathNameByHandleW(h, buf, sizeof buf / sizeof buf[0], FILE_NAME_NORMALIZED);
    CloseHandle(h);
    return n > 0 && n < sizeof buf / sizeof buf[0] ? std::wstring(buf, n) : path;
}

// Six characters out of 62; the array's size less one leaves out the terminating null. The process
// id separates programs, and the counter separates calls within one program, even from different
// threads in the same clock tick. A clash is still possible, so the caller creates the file with
// CREATE_NEW and tries again.
std::wstring unique_suffix(void)
{
    static const wchar_t CHARS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter;
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    uint64_t x = ((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)t.QuadPart ^ (++counter * 0x9E3779B97F4A7C15ull);
    std::wstring s;
    for (int i = 0; i < 6; i++) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        s += CHARS[x % (sizeof CHARS / sizeof CHARS[0] - 1)];
    }
    return s;
}

// NO_TEMP means no temporary file was created and the target is untouched, so another method may
// be tried. FAILED means the attempt got further and was undone, with errno set.
enum Replace { REPLACED, FAILED, NO_TEMP };

// The new bytes go to a temporary file beside the target, on disk before a
// write-through move puts it over the old one in one step (ReplaceFileW
// would keep more of the old file's metadata, but may leave a moment with
// no file under the name). On any failure the old file is still whole under
// its name.
Replace replace_via_temp(const Target &t, const void *data, size_t count)
{
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; attempt++) {
        tmp = t.dir + L"\\." + t.base + L"." + unique_suffix();
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth a new suffix. Other errors, such as a folder that
        // forbids new files, would repeat each time.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return NO_TEMP;
    bool ok = write_all(h, data, count);
    if (ok && !FlushFileBuffers(h)) {
        set_errno();
        ok = false;
    }
    // The handle was opened without sharing, so it has to be closed before the file can be moved.
    // A close error counts only if nothing failed earlier, which keeps the first error.
    if (!CloseHandle(h) && ok) {
        set_errno();
        ok = false;
    }
    if (ok) {
        // the old file's hidden, system and archive marks stay
        const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        // Set on the temporary file before the move, so the new file already carries the marks
        // when it appears under the target's name.
        if (t.exists && (t.attributes & keep))
            SetFileAttributesW(tmp.c_str(), t.attributes & keep);
        // a virus scanner or an indexer that has the old file open holds
        // the name for a moment
        for (int attempt = 0; attempt < 10; attempt++) {
            ok = MoveFileExW(tmp.c_str(), t.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            const DWORD e = ok ? 0 : GetLastError();
            // Access and sharing errors may pass, so they get up to ten tries 20 ms apart, about
            // 200 ms in all. Any other error ends the loop at once.
            if (ok || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION))
                break;
            Sleep(20);
        }
        if (!ok)
            set_errno();
    }
    if (!ok) {
        int e = errno;
        DeleteFileW(tmp.c_str());
        errno = e;
        return FAILED;
    }
    return REPLACED;
}

// The last resort for a writable file in a folder that is not: not atomic,
// but same-sized saves overwrite every byte. A new file has nothing to lose.
bool write_in_place(const Target &t, const void *data, size_t count)
{
    // An existing file is opened without being emptied, so its old bytes stay until they are
    // overwritten. CREATE_NEW refuses a file that turned up since the check. This open also
    // supplies the errno for a write whose folder is missing.
    HANDLE h = CreateFileW(t.path.c_str(), GENERIC_WRITE, 0, nullptr, t.exists ? OPEN_EXISTING : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno();
        refine_missing(t.path);
        return false;
    }
    bool ok = write_all(h, data, count);
    // The file pointer stands just after the new data, so SetEndOfFile cuts off a longer old tail:
    // 60 bytes written over 100 leave a file of 60.
    if (ok && (!SetEndOfFile(h) || !FlushFileBuffers(h))) {
        set_errno();
        ok = false;
    }
    if (!CloseHandle(h) && ok) {
        set_errno();
        ok = false;
    }
    return ok;
}

} // namespace

// The buffer comes from malloc and belongs to the caller, who releases it with free. Empty files,
// files above max_size and short reads all give a null pointer, and out_size is written only on
// success.
uint8_t *file_read(const char *path, size_t *out_size, size_t max_size)
{
    uint64_t size64 = 0;
    bool not_regular;
    HANDLE h = open_regular(path, &size64, &not_regular);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (size64 == 0 || size64 > max_size) {
        CloseHandle(h);
        return nullptr;
    }
    size_t size = (size_t)size64;
    uint8_t *buf = (uint8_t *)malloc(size);
    size_t got = 0;
    while (buf && got < size) {
        DWORD chunk = size - got > (1u << 30) ? (1u << 30) : (DWORD)(size - got), n = 0;
        if (!ReadFile(h, buf + got, chunk, &n, nullptr) || n == 0)
            break;
        got += n;
    }
    CloseHandle(h);
    // A file that shrank after its size was taken ends the loop early; the partial contents are
    // dropped, not returned.
    if (!buf || got != size) {
        free(buf);
        return nullptr;
    }
    *out_size = size;
    return buf;
}

// The order matters: the kind is checked first, then links are resolved, and only then is the path
// split, so that the temporary file and the final move share the real file's folder.
bool file_write(const char *path, const void *data, size_t count)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    Target t;
    t.path = wide_path(path);
    if (t.path.empty())
        return false;
    OsFileInfo info;
    t.exists = stat_wide(t.path, &info);
    if (t.exists) {
        if (!info.is_file) {
            errno = info.is_dir ? EISDIR : EINVAL;
            return false;
        }
        t.path = final_path(t.path);
        t.attributes = GetFileAttributesW(t.path.c_str());
        // The attributes only decide which marks to carry over, so failing to read them means
        // carrying none and does not stop the write.
        if (t.attributes == INVALID_FILE_ATTRIBUTES)
            t.attributes = 0;
    }
    // Stops just after the last separator. For "C:\saves\a.sav" slash is 9, giving dir "C:\saves"
    // and base "a.sav".
    size_t slash = t.path.size();
    while (slash > 0 && !is_separator(t.path[slash - 1]))
        slash--;
    if (slash == 0) {
        t.dir = L".";
        t.base = t.path;
    } else {
        t.dir = t.path.substr(0, slash - 1);
        t.base = t.path.substr(slash);
        if (t.dir.empty() || t.dir.back() == L':')
            t.dir += L'\\';
    }
    Replace r = replace_via_temp(t, data, count);
    if (r == NO_TEMP)
        return write_in_place(t, data, count);
    return r == REPLACED;
}

// True only for a regular file that can be opened for reading; a folder or a locked file gives
// false.
bool file_exists(const char *path)
{
    return file_check(path, nullptr) == nullptr;
}

// A null return means the file is good, otherwise the text says why not. The strerror text depends
// on the errno left by open_regular.
const char *file_check(const char *path, uint64_t *out_size)
{
    uint64_t size = 0;
    bool not_regular;
    HANDLE h = open_regular(path, &size, &not_regular);
    if (h == INVALID_HANDLE_VALUE)
        return not_regular ? "not a regular file" : strerror(errno);
    CloseHandle(h);
    if (out_size)
        *out_size = size;
    return nullptr;
}

// The name passed to the callback is valid only during that call, since it belongs to a string
// local to the loop.
bool dir_list(const char *path, void (*cb)(const char *name, bool is_dir, void *user), void *user)
{
    if (strlen(path) > 1099)
        return false;
    std::wstring pattern = win32_wide(path);
    // Nothing came out of a path that was not empty, so the conversion failed. A path that really
    // is empty lists the current folder.
    if (pattern.empty() && *path)
        return false;
    if (pattern.empty())
        pattern = L".";
    if (!is_separator(pattern.back()))
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // an empty drive
    do {
        std::string name = win32_utf8(f.cFileName);
        // The dot test drops "." and ".." along with dot-named files, as on POSIX. The limit of
        // 600 counts UTF-8 bytes. In this do-while loop, continue still runs FindNextFileW.
        if (name.empty() || name[0] == '.' || name.size() > 600)
            continue;
        cb(name.c_str(), (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, user);
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return true;
}

bool dir_create(const char *path)
{
    std::wstring p = win32_wide(path);
    // Each parent is made before its child: "a\b\c" creates "a", then "a\b", and the whole path
    // after the loop. Results are ignored because a folder that already exists also reports
    // failure. Starting at 1 keeps a leading separator from yielding an empty name.
    for (size_t i = 1; i < p.size(); i++) {
        if (is_separator(p[i]))
            CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    }
    if (!p.empty())
        CreateDirectoryW(p.c_str(), nullptr);
    return true;
}

int os_create(const char *path)
{
    std::wstring w = wide_path(path);
    if (w.empty())
        return -1;
    // Binary mode stops the runtime from turning line feeds into CR LF, and _O_NOINHERIT keeps the
    // descriptor out of child processes, as O_CLOEXEC does on POSIX.
    int fd = _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        refine_missing(w);
    return fd;
}

// Pipes and consoles have other handle types and give false.
bool os_is_regular_fd(int fd)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

bool os_write_at(int fd, const void *data, size_t count, uint64_t offset)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    OVERLAPPED at = {};
    // The 64-bit offset is passed in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD done = 0;
    // a positioned write on a synchronous handle moves the file pointer:
    // put it back where the next append goes
    LARGE_INTEGER zero = {}, here;
    if (count > 0xFFFFFFFFu || !SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
        errno = EINVAL;
        return false;
    }
    const bool wrote = WriteFile(h, data, (DWORD)count, &done, &at) != 0;
    // errno is settled before the pointer is restored, as that call can change the last error. A
    // short write succeeds in Win32 terms, so it needs an errno of its own.
    if (!wrote)
        set_errno();
    else if (done != count)
        errno = EIO;
    SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    return wrote && done == count;
}

bool os_truncate(int fd, uint64_t size)
{
    // _chsize_s returns the error code itself, already an errno value.
    const errno_t e = _chsize_s(fd, (__int64)size);
    if (e != 0)
        errno = e;
    return e == 0;
}

FILE *os_fopen(const char *path, const char *mode)
{
    std::wstring w = wide_path(path);
    std::wstring m = win32_wide(mode);
    if (w.empty() || m.empty())
        return nullptr;
    // The runtime sets errno on failure; refine_missing only sharpens a "missing" into "not a
    // directory" where that fits.
    FILE *f = _wfopen(w.c_str(), m.c_str());
    if (!f)
        refine_missing(w);
    return f;
}

// On failure info is left untouched and errno tells why.
bool os_stat(const char *path, OsFileInfo *info)
{
    std::wstring w = wide_path(path);
    return !w.empty() && stat_wide(w, info);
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

namespace {

// "C:\" and "\\server\share" (with or without a trailing separator) are
// tops: their parent is the list of drives.
size_t root_length(const std::string &f)
{
    if (f.size() >= 2 && f[1] == ':')
        return f.size() >= 3 && (f[2] == '\\' || f[2] == '/') ? 3 : 2;
    if (f.size() >= 2 && (f[0] == '\\' || f[0] == '/') && (f[1] == '\\' || f[1] == '/')) {
        size_t server = f.find_first_of("\\/", 2);
        if (server == std::string::npos)
            return f.size();
        size_t share = f.find_first_of("\\/", server + 1);
        return share == std::string::npos ? f.size() : share + 1;
    }
    return (f.size() >= 1 && (f[0] == '\\' || f[0] == '/')) ? 1 : 0;
}

std::string without_trailing_separator(std::string f)
{
    // "C:\a\" loses its last separator, but "C:\" keeps it, because "C:" alone would mean the
    // current folder of that drive.
    while (f.size() > root_length(f) && (f.back() == '\\' || f.back() == '/'))
        f.pop_back();
    return f;
}

// Returns an empty string when the path can't be converted or does not fit, and the caller then
// falls back to the current directory.
std::string full_path(const std::string &path)
{
    std::wstring w = win32_wide(path.c_str());
    wchar_t buf[4096];
    DWORD n = w.empty() ? 0 : GetFullPathNameW(w.c_str(), sizeof buf / sizeof buf[0], buf, nullptr);
    return n > 0 && n < sizeof buf / sizeof buf[0] ? without_trailing_separator(win32_utf8(buf)) : std::string();
}

} // namespace

std::string os_browse_start(const char *current)
{
    std::string dir = current;
    size_t slash = dir.find_last_of("\\/");
    // The separator is kept so that "C:\a.bin" gives "C:\" and not "C:". A bare file name gives
    // ".", which full_path turns into the current directory.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
    if (current[0] && os_is_dir(dir.c_str())) {
        std::string full = full_path(dir);
        if (!full.empty())
            return full;
    }
    wchar_t buf[4096];
    DWORD n = GetCurrentDirectoryW(sizeof buf / sizeof buf[0], buf);
    if (n > 0 && n < sizeof buf / sizeof buf[0])
        return without_trailing_separator(win32_utf8(buf));
    // An empty start makes os_browse_list show the drives.
    return "";
}

std::string os_browse_parent(const std::string &folder)
{
    const size_t root = root_length(folder);
    // Already at a top, so the next step up is the empty name, the list of drives.
    if (folder.empty() || folder.size() <= root)
        return "";
    size_t slash = folder.find_last_of("\\/");
    // In "C:\a" the last separator is at 2, inside the root of length 3, so the parent is "C:\"
    // with its separator. "C:\a\b" takes the last return and gives "C:\a".
    if (slash == std::string::npos || slash < root)
        return folder.substr(0, root);
    return slash + 1 <= root ? folder.substr(0, root) : folder.substr(0, slash);
}

std::string os_browse_child(const std::string &folder, const std::string &name)
{
    // The drive list passes names without a separator; adding it here makes the result the drive's
    // root folder.
    if (folder.empty())
        return name + "\\"; // a drive, "C:"
    const char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// The result points into path, so it lives only as long as path does. A path ending in a separator
// gives an empty name.
const char *os_path_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

bool os_browse_list(const std::string &folder, void (*cb)(const char *name, bool is_dir, void *user), void *user)
{
    if (!folder.empty())
        return dir_list(folder.c_str(), cb, user);
    // Bit 0 stands for A:, so a mask of 0x0C lists "C:" and "D:".
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; i++) {
        if (drives & (1u << i)) {
            const char name[3] = {(char)('A' + i), ':', '\0'};
            cb(name, true, user);
        }
    }
    return true;
}
