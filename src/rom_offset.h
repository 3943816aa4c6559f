// Where a code location lies in the ROM image: bank 0 below 0x4000, the
// switchable bank's 16 KiB at 0x4000-0x7FFF. Callers check the location.
#pragma once

#include <cstddef>
#include <cstdint>

inline size_t rom_offset(unsigned bank, uint32_t addr)
{
    return addr < 0x4000 ? addr : (size_t)bank * 0x4000 + (addr - 0x4000);
}
