// File access of the mods layer: pack files are user-supplied, so only
// regular files are opened (a FIFO or device named like a pack file would
// block or never end).
#pragma once

#include <cstddef>
#include <cstdint>

bool mods_is_regular_file(const char *path);
// file_read for regular files only.
uint8_t *mods_file_read(const char *path, size_t *out_size, size_t max_size);
// Case-insensitive suffix test of a file name.
bool mods_has_suffix(const char *name, const char *suffix);
