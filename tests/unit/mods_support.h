// In-process tests of the mods layer: every module back to its start state,
// and PNG and WAV files written the way modders make them.
#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/audio.h"
#include "mods/dump.h"
#include "mods/packs.h"
#include "mods/tiles.h"

namespace modstest {

inline void reset_all(void)
{
    mods_reset();
    tile_images_reset();
    mods_audio_voices_reset();
    sound_bank_reset();
    dump_reset();
}

// A w x h PNG whose pixel (x, y) is the ARGB value px(x, y).
inline bool write_png(const std::string &path, int w, int h, const std::function<uint32_t(int, int)> &px)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = px(x, y);
            uint8_t *p = &rgba[4 * ((size_t)y * w + x)];
            p[0] = (uint8_t)(c >> 16);
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)c;
            p[3] = (uint8_t)(c >> 24);
        }
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

inline bool write_solid_png(const std::string &path, int side, uint32_t argb)
{
    return write_png(path, side, side, [argb](int, int) { return argb; });
}

inline std::string hex(const uint8_t *bytes, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

// A RIFF WAVE file from a format chunk and raw sample bytes; extra chunks
// go between them.
inline std::vector<uint8_t> wav_bytes(int tag, int channels, uint32_t rate, int bits, const std::vector<uint8_t> &data,
                                      const std::vector<uint8_t> &extra = {}, int fmt_size = 16)
{
    auto u16 = [](std::vector<uint8_t> &v, uint32_t x) {
        v.push_back((uint8_t)x);
        v.push_back((uint8_t)(x >> 8));
    };
    auto u32 = [&u16](std::vector<uint8_t> &v, uint32_t x) {
        u16(v, x & 0xFFFF);
        u16(v, x >> 16);
    };
    std::vector<uint8_t> fmt;
    u16(fmt, (uint32_t)tag);
    u16(fmt, (uint32_t)channels);
    u32(fmt, rate);
    u32(fmt, rate * (uint32_t)(channels * bits / 8));
    u16(fmt, (uint32_t)(channels * bits / 8));
    u16(fmt, (uint32_t)bits);
    while ((int)fmt.size() < fmt_size)
        fmt.push_back(0);
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    u32(body, (uint32_t)fmt.size());
    body.insert(body.end(), fmt.begin(), fmt.end());
    body.insert(body.end(), extra.begin(), extra.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    u32(body, (uint32_t)data.size());
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    u32(file, (uint32_t)body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// 16-bit samples as little-endian bytes.
inline std::vector<uint8_t> pcm16(const std::vector<int16_t> &s)
{
    std::vector<uint8_t> b(s.size() * 2);
    memcpy(b.data(), s.data(), b.size());
    return b;
}

} // namespace modstest
