// A synthetic Super Game Boy "BIOS": a driver stream whose SPC700 program
// sets up voice 0, echoes the four ports and keys the voice on when port 1
// changes to a non-zero value; plus the optional second stream. Shared by
// the sound tests and the save-state tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sgbtest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
inline void block(Bytes &b, unsigned dest, const Bytes &data) {
    put16(b, (unsigned)data.size());
    put16(b, dest);
    b.insert(b.end(), data.begin(), data.end());
}
inline void terminator(Bytes &b, unsigned entry) {
    put16(b, 0);
    put16(b, entry);
}

// The test driver, assembled for 0x0400. With `echo` clear it never echoes:
// it writes 0xEE to output port 3 once and then only watches port 1.
inline Bytes driver_program(bool echo = true) {
    Bytes p;
    auto dspw = [&](uint8_t reg, uint8_t v) { p.insert(p.end(), {0x8F, reg, 0xF2, 0x8F, v, 0xF3}); };
    // A relative branch (opcode, offset) to an earlier position.
    auto branch_to = [&](uint8_t op, int target) {
        p.push_back(op);
        p.push_back((uint8_t)(int8_t)(target - ((int)p.size() + 1)));
    };
    dspw(0x6C, 0x20);  // FLG: run, unmuted, echo writes off
    dspw(0x0C, 0x7F);  // MVOL
    dspw(0x1C, 0x7F);
    dspw(0x5D, 0x08);  // DIR = 0x0800
    dspw(0x00, 0x7F);  // voice 0: volume, pitch 0x1000, source 0, GAIN direct 0x7F
    dspw(0x01, 0x7F);
    dspw(0x02, 0x00);
    dspw(0x03, 0x10);
    dspw(0x04, 0x00);
    dspw(0x05, 0x00);
    dspw(0x07, 0x7F);
    dspw(0x5C, 0x00);  // KOFF
    if (!echo) p.insert(p.end(), {0x8F, 0xEE, 0xF7});  // MOV $F7,#$EE
    const int loop = (int)p.size();
    if (echo)
        for (uint8_t port = 0xF4; port <= 0xF7; port++) p.insert(p.end(), {0xE4, port, 0xC4, port});
    p.insert(p.end(), {0xE4, 0xF5});        // MOV A,$F5
    p.insert(p.end(), {0x2E, 0x00, 0x02});  // CBNE $00,trigger
    branch_to(0x2F, loop);                  // BRA loop
    p.insert(p.end(), {0xC4, 0x00});        // trigger: MOV $00,A
    branch_to(0xF0, loop);                  // BEQ loop (Z from MOV A,$F5)
    dspw(0x4C, 0x01);                       // KON voice 0
    branch_to(0x2F, loop);                  // BRA loop
    return p;
}

// Block A (0x0400, 4096 bytes): program, directory at 0x0800, BRR at 0x0900.
inline Bytes driver_block(bool echo = true) {
    Bytes a(0x1000, 0);
    Bytes prog = driver_program(echo);
    std::memcpy(a.data(), prog.data(), prog.size());
    const unsigned dir = 0x0800 - 0x0400, brr = 0x0900 - 0x0400;
    a[dir + 0] = 0x00;
    a[dir + 1] = 0x09;
    a[dir + 2] = 0x00;
    a[dir + 3] = 0x09;
    a[brr] = 0xB0;  // shift 11, filter 0
    for (int i = 1; i <= 8; i++) a[brr + i] = 0x77;
    a[brr + 9] = 0xB3;  // end + loop
    for (int i = 10; i <= 17; i++) a[brr + i] = 0x99;
    return a;
}

const uint8_t MARKER[8] = {'S', 'E', 'C', 'O', 'N', 'D', '!', '!'};

struct Bios {
    Bytes img;
    size_t driver_at, second_at;
};

inline Bios build_bios(bool echo = true, bool with_second = true) {
    Bios b;
    // "BIOS code" before the stream (pseudo-random, deterministic).
    uint32_t r = 12345;
    for (int i = 0; i < 0x3001; i++) {
        r = r * 1103515245u + 12345u;
        b.img.push_back((uint8_t)(r >> 16));
    }
    b.driver_at = b.img.size();
    block(b.img, 0x0400, driver_block(echo));
    Bytes filler(0x7000, 0);
    filler[0] = 0xA5;
    block(b.img, 0x2000, filler);  // 4096 + 28672 = 32768 bytes in all
    terminator(b.img, 0x0400);
    b.img.resize(b.img.size() + 100, 0);
    b.second_at = b.img.size();
    if (with_second) {
        block(b.img, 0x2B00, Bytes(MARKER, MARKER + 8));
        terminator(b.img, 0x0400);
    }
    b.img.resize(256 * 1024, 0);
    return b;
}

}  // namespace sgbtest
