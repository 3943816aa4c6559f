// File tests of the mods layer: pack files are user-supplied, so only
// regular files count (a FIFO or device named like a pack file would block
// or never end; file_read already refuses them).
#pragma once

#include <cstddef>
#include <cstdint>

bool mods_is_regular_file(const char *path);
// Case-insensitive suffix test of a file name.
bool mods_has_suffix(const char *name, const char *suffix);
