/*
 * Fills a caller's 44-byte buffer with a WAV header, writing each number low byte first by shifts,
 * so the machine's own byte order doesn't matter.
 */
#include "platform/wav_out.h"

#include <cstring>

namespace {

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

void wav_header(uint8_t h[44], uint64_t frames)
{
    // Four bytes per stereo frame: 48000 frames give 192000 data bytes and a RIFF size of 192036.
    const uint32_t bytes = (uint32_t)(frames * 4);
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + bytes, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2); // PCM
    put_le(h + 22, 2, 2); // stereo
    put_le(h + 24, 48000, 4);
    put_le(h + 28, 192000, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, bytes, 4);
}
