#pragma once

#include <cstdint>

struct FlatBus {
    uint8_t mem[0x10000];
    int cycles;
    bool illegal;
};

extern FlatBus bus;
