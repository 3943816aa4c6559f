// Where a code location lies in the ROM image: bank 0 below 0x4000, the
// switchable bank's 16 KiB at 0x4000-0x7FFF. Callers check the location.
// Banks run to 511 (MBC5's nine bits).
#pragma once

#include <cstddef>
#include <cstdint>

inline size_t rom_offset(unsigned bank, uint32_t addr)
{
    return addr < 0x4000 ? addr : (size_t)bank * 0x4000 + (addr - 0x4000);
}

// The same with `bank` the one the controller maps in addr's own window,
// which below 0x4000 is bank 0 except in MBC1's mode 1 on large images.
inline size_t rom_offset_in_window(unsigned bank, uint32_t addr)
{
    return (size_t)bank * 0x4000 + (addr & 0x3FFF);
}
