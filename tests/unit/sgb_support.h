// Sending Super Game Boy packets the way a game does: P1 writes through
// sgb_p1_write, a reset pulse, 128 bits each followed by idle, a stop bit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sgb/sgb.h"

namespace sgbtest {

using Writes = std::vector<uint8_t>;
using Packet = std::vector<uint8_t>; // up to 16 bytes, the rest zero

// The P1 writes of one packet; stop is the value of the stop pulse.
inline Writes packet_writes(const Packet &p, uint8_t stop = 0x20)
{
    Writes w = {0x00, 0x30};
    for (int i = 0; i < 128; i++) {
        const size_t byte = (size_t)(i / 8);
        const bool one = byte < p.size() && (p[byte] >> (i % 8) & 1);
        w.push_back(one ? 0x10 : 0x20);
        w.push_back(0x30);
    }
    w.push_back(stop);
    w.push_back(0x30);
    return w;
}

inline void write_all(const Writes &w)
{
    for (uint8_t v : w)
        sgb_p1_write(v);
}

inline void send_packet(const Packet &p)
{
    write_all(packet_writes(p));
}

// A command of any length: bytes are split into 16-byte packets, byte 0
// must already hold the command number and packet count.
inline void send_command(const std::vector<uint8_t> &bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 16)
        send_packet(Packet(bytes.begin() + (long)at, bytes.begin() + (long)std::min(bytes.size(), at + 16)));
}

// A command padded to whole packets, with its header byte computed. The
// vector is sized once and filled by index: growing a one-byte vector with
// insert() trips a false -Warray-bounds in g++ 12's inlined memcpy.
inline std::vector<uint8_t> command(int number, std::initializer_list<uint8_t> args, int packets = 0)
{
    const int needed = (int)(args.size() + 16) / 16; // byte 0 and the arguments
    if (packets < needed)
        packets = needed;
    std::vector<uint8_t> b((size_t)packets * 16, 0);
    size_t at = 1;
    for (uint8_t v : args)
        b[at++] = v;
    b[0] = (uint8_t)(number << 3 | packets);
    return b;
}

} // namespace sgbtest
