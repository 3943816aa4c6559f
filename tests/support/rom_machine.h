// A plain handheld over a ROM image that a test holds in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "gb.h"

// Powers on over `rom` (banks of 16 KiB): no cartridge RAM, no interrupt
// enabled, registers and I/O as after the boot ROM.
inline void power_on_rom(std::vector<uint8_t> &rom)
{
    opt.headless = true;
    opt.sgb = false;
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    gb.rom_banks = (unsigned)(rom.size() / 0x4000);
    gb.sram_size = 0;
    gb.ie = 0;
    mem_reset();
    cpu_reset();
}
