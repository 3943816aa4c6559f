// The cartridge: ROM image, battery RAM and the post-boot machine state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "gb.h"

bool cart_load(const char *path)
{
    size_t size = 0;
    uint8_t *data = file_read(path, &size, 0x800000);
    if (!data)
        return false;
    if (size < 0x8000) {
        free(data);
        return false;
    }
    free(gb.rom);
    gb.rom = data;
    gb.rom_size = size;
    gb.rom_banks = (unsigned)(size >> 14);
    uint8_t ram = data[0x149];
    gb.sram_size = ram == 0 ? 0 : ram == 1 ? 0x800 : ram == 2 ? 0x2000 : 0x8000;
    return true;
}

void cart_load_sram(const char *path)
{
    size_t size = 0;
    uint8_t *data = file_read(path, &size, sizeof gb.sram);
    if (!data)
        return;
    memcpy(gb.sram, data, size < gb.sram_size ? size : gb.sram_size);
    free(data);
}

void cart_save_sram(const char *path)
{
    if (gb.sram_size == 0)
        return;
    if (!file_write(path, gb.sram, gb.sram_size))
        fprintf(stderr, "warning: cannot write %s\n", path);
    gb.sram_dirty = false;
}

void mem_reset(void)
{
    clock_reset();
    memset(gb.vram, 0, sizeof gb.vram);
    memset(gb.wram, 0, sizeof gb.wram);
    memset(gb.oam, 0, sizeof gb.oam);
    memset(gb.hram, 0, sizeof gb.hram);
    memset(gb.io, 0, sizeof gb.io);
    gb.mbc_lo = 1;
    gb.mbc_hi = 0;
    gb.mbc_mode = 0;
    gb.ram_bank = 0;
    gb.rom_bank = gb.rom_banks ? 1 % gb.rom_banks : 0;
    gb.io[IO_P1] = 0x30;
    gb.io[IO_LCDC] = 0x91;
    gb.io[IO_STAT] = 0x85;
    gb.io[IO_BGP] = 0xFC;
    gb.io[IO_OBP0] = 0xFF;
    gb.io[IO_OBP1] = 0xFF;
    gb.io[IO_IF] = 0x01;
    gb.div_counter = 0xABCC;
    // NR52 first, so the unit is powered for the others
    static const uint8_t sound[][2] = {
        {0x26, 0xF1}, {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x14, 0xBF}, {0x16, 0x3F},
        {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F}, {0x1E, 0xBF}, {0x20, 0xFF},
        {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3},
    };
    for (const auto &w : sound)
        apu_write((uint16_t)(0xFF00 | w[0]), w[1]);
}
