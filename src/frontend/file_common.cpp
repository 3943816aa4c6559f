// The file helpers that are the same on every system.
#include "frontend/file.h"

#include <cerrno>
#include <cstdio>

namespace {

// Slicing by eight: CRC8[k][b] is the CRC of byte b followed by k zero bytes,
// so eight bytes take eight independent lookups instead of 64 bit steps.
struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables make_crc_tables(void)
{
    CrcTables c{};
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t crc = b;
        for (int i = 0; i < 8; i++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        c.t[0][b] = crc;
    }
    for (int k = 1; k < 8; k++)
        for (int b = 0; b < 256; b++)
            c.t[k][b] = (c.t[k - 1][b] >> 8) ^ c.t[0][c.t[k - 1][b] & 0xFF];
    return c;
}

constexpr CrcTables CRC8 = make_crc_tables();

} // namespace

uint32_t crc32(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // bytes, not a word load: no alignment or byte-order assumption
        const uint8_t *p = data + i;
        uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        crc = CRC8.t[7][lo & 0xFF] ^ CRC8.t[6][(lo >> 8) & 0xFF] ^ CRC8.t[5][(lo >> 16) & 0xFF] ^
              CRC8.t[4][lo >> 24] ^ CRC8.t[3][p[4]] ^ CRC8.t[2][p[5]] ^ CRC8.t[1][p[6]] ^ CRC8.t[0][p[7]];
    }
    for (; i < length; i++)
        crc = (crc >> 8) ^ CRC8.t[0][(crc ^ data[i]) & 0xFF];
    return ~crc;
}

bool file_close(FILE *f, bool ok)
{
    const int e = errno;
    const bool closed = fclose(f) == 0;
    if (!ok)
        errno = e;
    return ok && closed;
}
