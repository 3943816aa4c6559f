// Costs of the mods layer: decoding a recording (what a first request would
// stall the frame for without decoding ahead), and composing the
// high-resolution picture of a frame whose every tile is replaced.
//   mods_bench [recording.ogg|.wav]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "gb.h"
#include "mods/hd.h"
#include "mods/image.h"
#include "mods/packs.h"
#include "mods/png_out.h"
#include "mods/sound_decode.h"
#include "mods/tiles.h"
#include "platform/platform.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void decode_file(const char *path)
{
    size_t size = 0;
    // The last argument caps the read at 256 MiB.
    uint8_t *data = file_read(path, &size, 256u * 1024 * 1024);
    if (!data) {
        fprintf(stderr, "cannot read %s\n", path);
        return;
    }
    const bool ogg = strstr(path, ".ogg") || strstr(path, ".OGG");
    auto t0 = std::chrono::steady_clock::now();
    // Zeroed so that the frame count printed and the pointer freed below are defined even if
    // decoding fails before filling them in.
    DecodedSound d = {};
    SoundDecodeResult r = sound_decode(data, size, ogg, &d);
    const double ms = ms_since(t0);
    // A frame lasts 70224 / 4194304 s, about 16.74 ms, so a decode of 33.5 ms prints as 2.0
    // frames.
    printf("decode %s: result %d, %u output frames (%.1f s), %.1f ms = %.1f frames of 59.7 Hz\n", path, (int)r,
           d.frames, d.frames / 48000.0, ms, ms / (1000.0 * 70224 / 4194304));
    free(d.samples);
    free(data);
}

// Every pixel of the frame from one of 360 replaced tiles at `scale`.
void compose_bench(int scale, bool indexed)
{
    // main calls this once per scale and mode, so images and tile ids of the previous case must go
    // before new ones are loaded.
    tile_images_reset();
    tile_intern_reset();
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/modsbenchXXXXXX";
    if (!mkdtemp(dir))
        return;
    // 16, 32 or 64 pixels for the scales main uses; the static rgba buffer below has room for a
    // side of 128.
    const int side = 8 * scale;
    static uint32_t image[160 * 144];
    for (uint32_t &p : image)
        p = dmg_palette[1];
    char path[256];
    uint8_t bytes[16] = {};
    for (int i = 0; i < 360; i++) {
        // The index fills the first four bytes and the rest stay 0, which gives 360 distinct
        // tiles. The file is named after the 16 bytes in hex: on a little-endian host tile 300
        // starts 2c010000, followed by 24 zeros.
        memcpy(bytes, &i, sizeof i);
        char name[40];
        for (int b = 0; b < 16; b++)
            snprintf(name + 2 * b, 3, "%02x", bytes[b]);
        snprintf(path, sizeof path, "%s/%s.png", dir, name);
        static uint8_t rgba[128 * 128 * 4];
        for (int p = 0; p < side * side; p++) {
            rgba[4 * p] = (uint8_t)(p * 7 + i);
            rgba[4 * p + 1] = (uint8_t)(p * 3);
            rgba[4 * p + 2] = (uint8_t)i;
            rgba[4 * p + 3] = 255;
        }
        png_write_rgba(path, rgba, side, side);
    }
    // The loader reads this folder next, so the images have to be written out by then.
    png_out_flush();
    tile_images_load(dir, false, indexed, PackPalettes{0xE4, 0xE4, 0xE4}, "bench");
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++) {
            // Cell number, 20 per row: pixel x = 25, y = 17 lies in cell 2 * 20 + 3 = 43. Its
            // bytes are built as for the file names, so each cell refers to its own image.
            const int i = (y / 8) * 20 + x / 8;
            memcpy(bytes, &i, sizeof i);
            // The position inside the tile is packed as row * 8 + column, here 1 * 8 + 1 = 9 for
            // the same pixel.
            pixel_src[y][x] = PixelSource{tile_intern(bytes, 0xE4, 0), -1, (uint8_t)((y % 8) << 3 | x % 8), 1, 1,
                                          0, 0, 0, 0};
        }
    const int frames = 200;
    const uint32_t *out = nullptr;
    int w = 0, h = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        mods_compose_hd(VIEW_ORIGINAL, image, 160, 144, 0, &out, &w, &h);
    printf("compose %dx%d %s, every tile replaced: %.3f ms per frame\n", w, h, indexed ? "indexed" : "full colour",
           ms_since(t0) / frames);
    char cmd[300];
    snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
    if (system(cmd) != 0)
        fprintf(stderr, "cannot remove %s\n", dir);
}

} // namespace

int main(int argc, char **argv)
{
    opt.sgb = false;
    for (int i = 1; i < argc; i++)
        decode_file(argv[i]);
    // Six cases, run whether or not recordings were given.
    for (int scale : {2, 4, 8})
        for (bool indexed : {false, true})
            compose_bench(scale, indexed);
    return 0;
}
