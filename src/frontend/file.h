// File helpers shared by every module: UTF-8 paths, no messages; failures are
// reported by the result only.
#pragma once

#include <cstddef>
#include <cstdint>

// A new buffer (free with free()) holding exactly the file's bytes, not
// terminated; null when the file cannot be opened, is empty, is larger than
// max_size, or is read short.
uint8_t *file_read(const char *path, size_t *out_size, size_t max_size);

// Replaces the file with data. The bytes go to a temporary file beside it that
// is renamed over the target only once everything was written and closed, so
// a failed or interrupted write never leaves a truncated file behind.
bool file_write(const char *path, const void *data, size_t count);

bool file_exists(const char *path);

// Standard CRC-32 (reflected 0xEDB88320, init and final complement).
uint32_t crc32(const uint8_t *data, size_t length);

// Calls cb(name, is_dir, user) for every entry not beginning with "."; false
// when the folder cannot be opened.
bool dir_list(const char *path, void (*cb)(const char *name, bool is_dir, void *user), void *user);

// Creates the folder and every missing parent; always true.
bool dir_create(const char *path);
