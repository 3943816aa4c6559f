// The cartridge: ROM image, battery RAM and the post-boot machine state.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"

namespace {

const size_t ROM_MIN = 0x8000, ROM_MAX = 0x800000;

struct Cart {
    const char *load_error; // why the last cart_load failed
    bool write_warned;      // a failed save was reported, with this errno
    int write_errno;
    // What the save file held past the cartridge's RAM (another emulator's
    // clock, say), written back after the RAM so that no save shrinks.
    size_t tail_size;
    uint8_t file[sizeof gb.sram]; // the bytes to write: RAM, then the tail
} cart;

const char *rom_problem(const char *path)
{
    uint64_t size = 0;
    const char *why = file_check(path, &size);
    if (why)
        return why;
    if (size < ROM_MIN)
        return "smaller than 32 KiB";
    if (size > ROM_MAX)
        return "larger than 8 MiB";
    return "cannot be read completely";
}

} // namespace

bool cart_load(const char *path)
{
    size_t size = 0;
    uint8_t *data = file_read(path, &size, ROM_MAX);
    if (!data || size < ROM_MIN) {
        free(data);
        cart.load_error = rom_problem(path);
        return false;
    }
    cart = {};
    free(gb.rom);
    gb.rom = data;
    gb.rom_size = size;
    gb.rom_banks = (unsigned)(size >> 14);
    uint8_t ram = data[0x149];
    gb.sram_size = ram == 0 ? 0 : ram == 1 ? 0x800 : ram == 2 ? 0x2000 : 0x8000;
    return true;
}

const char *cart_load_error(void)
{
    return cart.load_error ? cart.load_error : "";
}

// A missing or empty file is a cartridge without a save yet. Anything else
// that cannot be loaded is the user's save all the same: say so, and let the
// caller keep it from being written over with blank RAM.
bool cart_load_sram(const char *path)
{
    cart.tail_size = 0;
    OsFileInfo st;
    if (gb.sram_size == 0 || (!os_stat(path, &st) && errno == ENOENT))
        return true; // a cartridge without RAM never touches the file
    uint64_t size = 0;
    const char *why = file_check(path, &size);
    if (!why && size == 0)
        return true;
    if (!why && size > sizeof gb.sram)
        why = "larger than 32 KiB";
    size_t n = 0;
    uint8_t *data = why ? nullptr : file_read(path, &n, sizeof gb.sram);
    if (!why && !data)
        why = "cannot be read completely";
    if (why) {
        fprintf(stderr, "warning: cannot load %s: %s - left untouched, saving is off for this run\n", path, why);
        return false;
    }
    memcpy(gb.sram, data, n < gb.sram_size ? n : gb.sram_size);
    if (n > gb.sram_size) {
        cart.tail_size = n - gb.sram_size;
        memcpy(cart.file + gb.sram_size, data + gb.sram_size, cart.tail_size);
    }
    free(data);
    return true;
}

void cart_save_sram(const char *path)
{
    if (gb.sram_size == 0)
        return;
    memcpy(cart.file, gb.sram, gb.sram_size);
    if (!file_write(path, cart.file, gb.sram_size + cart.tail_size)) {
        // once per reason: a game that flushes every few frames would repeat it
        int e = errno;
        if (!cart.write_warned || e != cart.write_errno)
            fprintf(stderr, "warning: cannot write %s: %s\n", path, strerror(e));
        cart.write_warned = true;
        cart.write_errno = e;
    }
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
