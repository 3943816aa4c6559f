// The cartridge: ROM image, battery RAM and the post-boot machine state.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/file.h"
#include "gb.h"
#include "mbc.h"
#include "os/os.h"
#include "rtc.h"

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

// The clock's footer follows the RAM in the save.
bool has_clock(void)
{
    return gb.mbc == MBC_3_CLOCK;
}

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
    mbc_install();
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
    if (!cart_has_save() || (!os_stat(path, &st) && errno == ENOENT))
        return true; // a cartridge without RAM or clock never touches the file
    uint64_t size = 0;
    const char *why = file_check(path, &size);
    if (!why && size == 0)
        return true;
    const size_t limit = sizeof gb.sram + (has_clock() ? RTC_FOOTER_SIZE : 0);
    if (!why && size > limit)
        why = has_clock() ? "larger than 32 KiB and the clock's 48 bytes" : "larger than 32 KiB";
    size_t n = 0;
    uint8_t *data = why ? nullptr : file_read(path, &n, limit);
    if (!why && !data)
        why = "cannot be read completely";
    if (why) {
        fprintf(stderr, "warning: cannot load %s: %s - left untouched, saving is off for this run\n", path, why);
        return false;
    }
    memcpy(gb.sram, data, n < gb.sram_size ? n : gb.sram_size);
    if (has_clock() && n > gb.sram_size) {
        rtc_footer_read(data + gb.sram_size, n - gb.sram_size, (int64_t)time(nullptr));
    } else if (n > gb.sram_size) {
        cart.tail_size = n - gb.sram_size;
        memcpy(cart.file + gb.sram_size, data + gb.sram_size, cart.tail_size);
    }
    free(data);
    return true;
}

bool cart_has_save(void)
{
    return gb.sram_size != 0 || has_clock();
}

void cart_save_sram(const char *path)
{
    if (!cart_has_save())
        return;
    bool written;
    if (has_clock()) {
        static uint8_t with_clock[sizeof gb.sram + RTC_FOOTER_SIZE];
        memcpy(with_clock, gb.sram, gb.sram_size);
        rtc_footer_write(with_clock + gb.sram_size, (int64_t)time(nullptr));
        written = file_write(path, with_clock, gb.sram_size + RTC_FOOTER_SIZE);
    } else {
        memcpy(cart.file, gb.sram, gb.sram_size);
        written = file_write(path, cart.file, gb.sram_size + cart.tail_size);
    }
    if (!written) {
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
    mbc_reset();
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
