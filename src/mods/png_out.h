// PNG files written by the dump.
#pragma once

#include <cstdint>

// Encodes w x h RGBA pixels and writes them atomically; false on failure.
bool png_write_rgba(const char *path, const uint8_t *rgba, int w, int h);
