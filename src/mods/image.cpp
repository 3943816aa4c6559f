#include "mods/image.h"

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/file.h"

namespace {

constexpr size_t IMAGE_FILE_MAX = 64u * 1024 * 1024;

bool is_png(const uint8_t *d, size_t n)
{
    static const uint8_t SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && memcmp(d, SIG, 8) == 0;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The decoder grows its inflate buffer for as long as the compressed stream
// goes on, and accepts data beyond the last row: a small file that claims
// 8 x 8 pixels can still inflate to gigabytes. So the image data is
// inflated once into a buffer of the size its header allows (the filtered
// rows, with room for the interlace passes and some trailing bytes), and a
// stream that does not fit is refused.
bool inflates_within_header(const uint8_t *d, size_t n, int w, int h)
{
    std::vector<char> idat;
    int channels = 0, depth = 0;
    bool raw_deflate = false; // Apple's CgBI variant has no zlib header
    for (size_t at = 8; at + 12 <= n;) {
        const uint32_t len = be32(d + at);
        if (len > n - at - 12)
            break;
        const uint8_t *type = d + at + 4, *body = d + at + 8;
        if (memcmp(type, "IHDR", 4) == 0 && len >= 13) {
            static const int CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
            depth = body[8];
            channels = body[9] < 7 ? CHANNELS[body[9]] : 0;
        } else if (memcmp(type, "CgBI", 4) == 0) {
            raw_deflate = true;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            idat.insert(idat.end(), body, body + len);
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + (size_t)len;
    }
    if (!channels || depth < 1 || depth > 16 || idat.empty() || idat.size() > (size_t)INT32_MAX)
        return false;
    // w and h are at most 4096 here, so this stays far below 2^31
    const size_t rows = ((size_t)w * channels * depth + 7) / 8 + 1;
    const size_t limit = rows * h + rows * h / 8 + 65536;
    std::vector<char> out(limit);
    const int got = raw_deflate ? stbi_zlib_decode_noheader_buffer(out.data(), (int)limit, idat.data(), (int)idat.size())
                                : stbi_zlib_decode_buffer(out.data(), (int)limit, idat.data(), (int)idat.size());
    return got >= 0;
}

bool shape_ok(ImageShape shape, int w, int h)
{
    if (shape == IMAGE_TILE)
        return w == h && w % 8 == 0 && w / 8 >= 1 && w / 8 <= MODS_MAX_SCALE;
    return w % 256 == 0 && w / 256 >= 1 && w / 256 <= MODS_MAX_SCALE && h == w / 256 * 224;
}

} // namespace

TileImage *image_load(const char *path, ImageShape shape)
{
    size_t size = 0;
    uint8_t *data = file_read(path, &size, IMAGE_FILE_MAX);
    if (!data) {
        fprintf(stderr, "mods: cannot read %s\n", path);
        return nullptr;
    }
    int w = 0, h = 0, comp = 0;
    if (!is_png(data, size) || size > (size_t)INT32_MAX ||
        !stbi_info_from_memory(data, (int)size, &w, &h, &comp)) {
        free(data);
        fprintf(stderr, "mods: %s: not a PNG image\n", path);
        return nullptr;
    }
    if (!shape_ok(shape, w, h)) {
        free(data);
        if (shape == IMAGE_TILE)
            fprintf(stderr, "mods: %s: must be square, 8 x scale pixels (scale 1-16)\n", path);
        else
            fprintf(stderr, "mods: %s: must be 256 x 224 times the scale (scale 1-16)\n", path);
        return nullptr;
    }
    if (!inflates_within_header(data, size, w, h)) {
        free(data);
        fprintf(stderr, "mods: %s: cannot decode the PNG image\n", path);
        return nullptr;
    }
    int dw = 0, dh = 0;
    uint8_t *rgba = stbi_load_from_memory(data, (int)size, &dw, &dh, &comp, 4);
    free(data);
    if (!rgba || dw != w || dh != h) {
        stbi_image_free(rgba);
        fprintf(stderr, "mods: %s: cannot decode the PNG image\n", path);
        return nullptr;
    }
    TileImage *img = (TileImage *)calloc(1, sizeof(TileImage));
    uint32_t *argb = (uint32_t *)malloc((size_t)w * h * 4);
    if (!img || !argb) {
        free(img);
        free(argb);
        stbi_image_free(rgba);
        fprintf(stderr, "mods: %s: out of memory\n", path);
        return nullptr;
    }
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const uint8_t *p = rgba + 4 * i;
        argb[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    stbi_image_free(rgba);
    img->width = w;
    img->height = h;
    img->argb = argb;
    img->scale = shape == IMAGE_TILE ? w / 8 : w / 256;
    return img;
}

bool image_make_indexed(TileImage *img)
{
    const size_t n = (size_t)img->width * img->height;
    img->levels = (uint8_t *)malloc(n);
    if (!img->levels)
        return false;
    img->indexed = true;
    for (size_t i = 0; i < n; i++) {
        const uint32_t c = img->argb[i];
        const int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        // 0 for light to 3 for dark: luminance 213-255, 128-212, 43-127, 0-42
        img->levels[i] = (c >> 24) < 128 ? IMAGE_CLEAR : (uint8_t)((297 - (3 * r + 6 * g + b) / 10) / 85);
    }
    return true;
}

void image_free(TileImage *img)
{
    if (img) {
        free(img->levels);
        free(img->argb);
        free(img);
    }
}
