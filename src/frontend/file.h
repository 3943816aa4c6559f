// File helpers shared by every module: UTF-8 paths, no messages; failures are
// reported by the result only (and errno, for callers that explain them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A new buffer (free with free()) holding exactly the file's bytes, not
// terminated; null when the path is not a regular file, cannot be opened, is
// empty, is larger than max_size, or is read short.
uint8_t *file_read(const char *path, size_t *out_size, size_t max_size);

// Replaces the file with data, through symbolic links to their target, keeping
// the old file's mode (and owner where permitted); a new file gets 0666 less
// the umask the process started with. Safe on several threads. The bytes go to a temporary
// file beside the target that is renamed over it only once everything was
// written and synced, so a failed or interrupted write leaves the old file
// whole. Only when no temporary file can be made there (a folder that is not
// writable) is an existing file rewritten in place. On failure errno says why.
bool file_write(const char *path, const void *data, size_t count);

// Closes a stream the caller wrote to: true when ok (every write the caller
// made succeeded) and the close wrote the rest; else false, with errno from
// the first failure.
bool file_close(FILE *f, bool ok);

// The path names a regular file that opens for reading.
bool file_exists(const char *path);

// Why file_exists(path) is false: null when it is true (its size is stored
// through out_size when given), else the system's error text or "not a regular
// file". Only regular files are opened: a FIFO would block, a device may act.
const char *file_check(const char *path, uint64_t *out_size);

// Standard CRC-32 (reflected 0xEDB88320, init and final complement).
uint32_t crc32(const uint8_t *data, size_t length);

// FNV-1a, 64-bit: start from FNV64_BASIS (or any earlier result) and carry on.
constexpr uint64_t FNV64_BASIS = 0xCBF29CE484222325ull;
constexpr uint64_t FNV64_PRIME = 0x100000001B3ull;
inline uint64_t fnv64(uint64_t h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * FNV64_PRIME;
    return h;
}

// Calls cb(name, is_dir, user) for every entry not beginning with "."; false
// when the folder cannot be opened.
bool dir_list(const char *path, void (*cb)(const char *name, bool is_dir, void *user), void *user);

// Creates the folder and every missing parent; always true.
bool dir_create(const char *path);
