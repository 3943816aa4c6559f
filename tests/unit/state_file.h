// Reading and rewriting save-state files in tests: the header's little-endian
// words, the snapshot inside, and a well-formed file around another snapshot.
#pragma once

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdint>
#include <vector>

#include "frontend/file.h"
#include "state/state.h"

namespace statefile {

using Bytes = std::vector<uint8_t>;

inline uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

inline void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

inline Bytes snapshot_of(const Bytes &file)
{
    Bytes raw(get32(file, 28));
    const size_t got = ZSTD_decompress(raw.data(), raw.size(), file.data() + STATE_HEADER_SIZE,
                                       file.size() - STATE_HEADER_SIZE);
    EXPECT_EQ(got, raw.size());
    return raw;
}

// A well-formed file around another snapshot, checksum and all.
inline Bytes with_snapshot(Bytes file, const Bytes &raw)
{
    Bytes packed(ZSTD_compressBound(raw.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    file.resize(STATE_HEADER_SIZE);
    file.insert(file.end(), packed.begin(), packed.end());
    put32(file, 28, (uint32_t)raw.size());
    put32(file, 32, (uint32_t)packed.size());
    Bytes summed(file.begin(), file.begin() + 36);
    summed.insert(summed.end(), packed.begin(), packed.end());
    put32(file, 36, crc32(summed.data(), summed.size()));
    return file;
}

} // namespace statefile
