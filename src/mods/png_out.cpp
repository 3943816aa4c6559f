#include "mods/png_out.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>

#include "frontend/file.h"

namespace {

struct PngBuffer {
    uint8_t *data;
    size_t size, capacity;
    bool failed;
} png;

void append(void *, void *bytes, int count)
{
    if (png.failed || count <= 0)
        return;
    if (png.size + (size_t)count > png.capacity) {
        size_t cap = png.capacity ? png.capacity : 4096;
        while (cap < png.size + (size_t)count)
            cap *= 2;
        uint8_t *bigger = (uint8_t *)realloc(png.data, cap);
        if (!bigger) {
            png.failed = true;
            return;
        }
        png.data = bigger;
        png.capacity = cap;
    }
    memcpy(png.data + png.size, bytes, (size_t)count);
    png.size += (size_t)count;
}

} // namespace

bool png_write_rgba(const char *path, const uint8_t *rgba, int w, int h)
{
    png.size = 0;
    png.failed = false;
    if (!stbi_write_png_to_func(append, nullptr, w, h, 4, rgba, w * 4) || png.failed)
        return false;
    return file_write(path, png.data, png.size);
}
