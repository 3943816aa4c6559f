#pragma once

#include <cstdint>

struct FlatBus {
    uint8_t mem[0x10000];
    int cycles;
    bool illegal;
};

extern FlatBus bus;

// The bus as the interpreter sees it: work RAM and high RAM live in gb.
uint8_t flat_read(uint16_t addr);
void flat_write(uint16_t addr, uint8_t v);
