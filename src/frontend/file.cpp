// File helpers over SDL file streams and POSIX directory calls.
#include "frontend/file.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The length test comes before the cast, so a negative size from SDL counts as a failure and not
// as a huge number. *out_size is written only on success.
uint8_t *file_read(const char *path, size_t *out_size, size_t max_size)
{
    SDL_RWops *rw = SDL_RWFromFile(path, "rb");
    if (!rw)
        return nullptr;
    Sint64 size = SDL_RWsize(rw);
    if (size <= 0 || (uint64_t)size > max_size) {
        SDL_RWclose(rw);
        return nullptr;
    }
    uint8_t *buf = (uint8_t *)malloc((size_t)size);
    if (!buf) {
        SDL_RWclose(rw);
        return nullptr;
    }
    size_t got = SDL_RWread(rw, buf, 1, (size_t)size);
    SDL_RWclose(rw);
    if (got != (size_t)size) {
        free(buf);
        return nullptr;
    }
    *out_size = (size_t)size;
    return buf;
}

bool file_write(const char *path, const void *data, size_t count)
{
    // The temporary name lies in the same folder, so the rename stays within one file system and
    // swaps the file in one step.
    std::string tmp = std::string(path) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, count, f) == count;
    // Each call stands before the && so that it runs even after an earlier failure; fclose must,
    // or the stream would leak. The order matters: fflush hands the buffer to the system, then
    // fsync puts it on disk, all before the rename.
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    // the old file stays in place until the new one is complete
    if (ok && rename(tmp.c_str(), path) == 0)
        return true;
    // Reached when a write step or the rename itself failed.
    remove(tmp.c_str());
    return false;
}

bool file_exists(const char *path)
{
    SDL_RWops *rw = SDL_RWFromFile(path, "rb");
    if (!rw)
        return false;
    SDL_RWclose(rw);
    return true;
}

uint32_t crc32(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch. With length 0 the result is 0.
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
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
        // Some file systems give no type, and a link has to be followed to tell whether it leads
        // to a folder. A dangling link fails stat and is still reported, as a file.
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
    // Starting at 1 skips a leading separator: "/a/b" makes "/a", then "/a/b". Results are ignored
    // because existing parents fail too.
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] == '/' || p[i] == '\\')
            mkdir(p.substr(0, i).c_str(), 0777);
    }
    mkdir(p.c_str(), 0777);
    return true;
}
