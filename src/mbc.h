// The cartridge's bank controller: which one the header asks for, its
// registers at 0x0000-0x7FFF, and the cartridge RAM areas that are more than
// plain bytes (MBC2's half-bytes, MBC3's clock registers). Part of the mem
// module; the plain RAM and ROM windows stay in the memory map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gb.h"

// The controller (MBC_*) that an image's header byte 0x147 names. A 1 MiB
// MBC1 image that carries a second cartridge header at 256 KiB is a
// multicart (MBC1M). `known` (may be null) is false for a type this program
// has no controller for: it runs as MBC1.
uint8_t mbc_from_header(const uint8_t *rom, size_t size, bool *known);

// cart_load: the controller for the installed image, with one note for an
// unknown type. MBC2 brings its own 512 half-bytes of RAM; a cartridge
// without a controller has its RAM (if any) always enabled.
void mbc_install(void);

// mem_reset: the registers and the clock as at power-on.
void mbc_reset(void);

void mbc_write(uint16_t addr, uint8_t v);

// 0xA000-0xBFFF of the controllers whose RAM area is not plain bytes.
static inline bool mbc_ram_is_plain(void)
{
    return (unsigned)(gb.mbc - MBC_2) > (unsigned)(MBC_3_CLOCK - MBC_2);
}
uint8_t mbc_ram_read(uint16_t addr);
void mbc_ram_write(uint16_t addr, uint8_t v);
