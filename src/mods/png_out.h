// PNG files written by the dump. Encoding happens on the caller's thread;
// the files are written (atomically, with file_write) by a writer thread, so
// a screen full of new tiles does not hold up the frame while each file
// reaches the disk.
#pragma once

#include <cstdint>

// Encodes w x h RGBA pixels and queues the file; false when encoding failed.
bool png_write_rgba(const char *path, const uint8_t *rgba, int w, int h);
// Waits until every queued file is written.
void png_out_flush(void);
