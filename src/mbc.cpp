// The cartridge's bank controllers. Register decoding follows the Mooneye
// emulator-only mbc1, mbc2 and mbc5 tests (tests/unit/reference_roms_test).
#include "mbc.h"

#include <cstdio>
#include <cstring>

#include "rtc.h"

namespace {

// The logo in every cartridge header, which the boot ROM checks.
constexpr size_t LOGO_AT = 0x104;
const uint8_t LOGO[0x30] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                            0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                            0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                            0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
constexpr size_t MULTICART_SIZE = 0x100000, MULTICART_GAME = 0x40000;

// MBC1M carts put four 256 KiB games on one 8 Mbit ROM, each with its own
// header at the start of its 256 KiB: a second logo there tells them from a
// plain 1 MiB MBC1 image.
bool is_multicart(const uint8_t *rom, size_t size)
{
    return size == MULTICART_SIZE && !memcmp(rom + LOGO_AT, LOGO, sizeof LOGO) &&
           !memcmp(rom + MULTICART_GAME + LOGO_AT, LOGO, sizeof LOGO);
}

void ram_enable(bool enable)
{
    if (gb.sram_enabled && !enable && gb.sram_dirty) {
        gb.sram_dirty = false;
        gb.sram_flush_request = true;
    }
    gb.sram_enabled = enable;
}

void mbc1_write(uint16_t addr, uint8_t v)
{
    switch (addr >> 13) {
    case 0:
        ram_enable((v & 0x0F) == 0x0A);
        break;
    case 1:
        gb.mbc_lo = v & 0x1F;
        break;
    case 2:
        gb.mbc_hi = v & 0x03;
        break;
    default:
        gb.mbc_mode = v & 0x01;
        break;
    }
}

// One register file at 0x0000-0x3FFF, chosen by address bit 8.
void mbc2_write(uint16_t addr, uint8_t v)
{
    if (addr >= 0x4000)
        return;
    if (addr & 0x100)
        gb.mbc_lo = v & 0x0F;
    else
        ram_enable((v & 0x0F) == 0x0A);
}

void mbc3_write(uint16_t addr, uint8_t v)
{
    switch (addr >> 13) {
    case 0:
        ram_enable((v & 0x0F) == 0x0A);
        break;
    case 1:
        gb.mbc_lo = v & 0x7F;
        break;
    case 2:
        gb.mbc_hi = v;
        break;
    default:
        if (gb.mbc == MBC_3_CLOCK)
            rtc_latch_write(v);
        break;
    }
}

// MBC5 decodes all eight bits of the RAM enable and splits the ROM bank
// register at 0x3000.
void mbc5_write(uint16_t addr, uint8_t v)
{
    switch (addr >> 12) {
    case 0:
    case 1:
        ram_enable(v == 0x0A);
        break;
    case 2:
        gb.mbc_lo = v;
        break;
    case 3:
        gb.mbc_mode = v & 0x01;
        break;
    case 4:
    case 5:
        gb.mbc_hi = v & (gb.mbc == MBC_5_RUMBLE ? 0x07 : 0x0F);
        break;
    default:
        break;
    }
}

struct Banks {
    unsigned rom, rom0, ram;
};

// The banks the registers select, before the wrap at the image's size.
Banks selected(void)
{
    const unsigned lo = gb.mbc_lo ? gb.mbc_lo : 1; // MBC1-3 read a zero bank number as 1
    const unsigned hi = gb.mbc_hi;
    const bool mode1 = gb.mbc_mode == 1;
    const unsigned ram1 = (mode1 && gb.sram_size > 0x2000) ? hi : 0;
    switch (gb.mbc) {
    case MBC_1:
        // the upper bits also reach 0x0000-0x3FFF in mode 1, where an image
        // is large enough to have them
        return {(hi << 5) | lo, (mode1 && gb.rom_size >= 0x100000) ? hi << 5 : 0, ram1};
    case MBC_1M:
        return {(hi << 4) | (lo & 0x0F), mode1 ? hi << 4 : 0, ram1};
    case MBC_NONE:
        return {1, 0, 0};
    case MBC_2:
        return {lo, 0, 0};
    case MBC_3:
    case MBC_3_CLOCK:
        return {lo, 0, hi & 0x07};
    default: // MBC5: bank 0 is a bank like any other
        return {((unsigned)gb.mbc_mode << 8) | gb.mbc_lo, 0, hi};
    }
}

void bank_update(void)
{
    const Banks b = selected();
    gb.rom_bank = gb.rom_banks ? b.rom % gb.rom_banks : 0;
    gb.rom_bank0 = gb.rom_banks ? b.rom0 % gb.rom_banks : 0;
    gb.rom_low = gb.rom ? gb.rom + (size_t)gb.rom_bank0 * 0x4000 : nullptr;
    gb.ram_bank = b.ram;
}

// MBC2's RAM: 512 half-bytes, repeated over the whole area.
uint8_t mbc2_ram_read(uint16_t addr)
{
    return gb.sram_enabled ? (uint8_t)(gb.sram[addr & 0x1FF] | 0xF0) : 0xFF;
}

// MBC3: RAM banks 0-7 (as far as the RAM goes; it repeats), or a clock register.
bool mbc3_clock_selected(void)
{
    return gb.mbc == MBC_3_CLOCK && gb.mbc_hi >= RTC_FIRST_REG && gb.mbc_hi <= RTC_LAST_REG;
}

size_t plain_offset(uint16_t addr)
{
    return ((size_t)(addr - 0xA000) + (size_t)gb.ram_bank * 0x2000) % gb.sram_size;
}

} // namespace

uint8_t mbc_from_header(const uint8_t *rom, size_t size, bool *known)
{
    if (known)
        *known = true;
    const uint8_t type = size > 0x147 ? rom[0x147] : 0;
    switch (type) {
    case 0x00:
    case 0x08:
    case 0x09:
        return MBC_NONE;
    case 0x01:
    case 0x02:
    case 0x03:
        return is_multicart(rom, size) ? MBC_1M : MBC_1;
    case 0x05:
    case 0x06:
        return MBC_2;
    case 0x0F:
    case 0x10:
        return MBC_3_CLOCK;
    case 0x11:
    case 0x12:
    case 0x13:
        return MBC_3;
    case 0x19:
    case 0x1A:
    case 0x1B:
        return MBC_5;
    case 0x1C:
    case 0x1D:
    case 0x1E:
        return MBC_5_RUMBLE;
    default:
        if (known)
            *known = false;
        return MBC_1;
    }
}

void mbc_install(void)
{
    bool known = true;
    gb.mbc = mbc_from_header(gb.rom, gb.rom_size, &known);
    if (!known)
        fprintf(stderr, "note: cartridge type %02X is not emulated - running it as MBC1\n", gb.rom[0x147]);
    if (gb.mbc == MBC_2)
        gb.sram_size = 0x200;
    gb.sram_enabled = gb.mbc == MBC_NONE;
    bank_update(); // nothing points into the image it replaced
}

void mbc_reset(void)
{
    gb.mbc_lo = 1;
    gb.mbc_hi = 0;
    gb.mbc_mode = 0;
    bank_update();
    rtc_reset();
}

void mbc_write(uint16_t addr, uint8_t v)
{
    switch (gb.mbc) {
    case MBC_NONE:
        return;
    case MBC_2:
        mbc2_write(addr, v);
        break;
    case MBC_3:
    case MBC_3_CLOCK:
        mbc3_write(addr, v);
        break;
    case MBC_5:
    case MBC_5_RUMBLE:
        mbc5_write(addr, v);
        break;
    default:
        mbc1_write(addr, v);
        break;
    }
    const unsigned bank = gb.rom_bank, bank0 = gb.rom_bank0;
    bank_update();
    if (gb.rom_bank != bank || gb.rom_bank0 != bank0)
        ATTENTION(); // native code checks its bank only then
}

uint8_t mbc_ram_read(uint16_t addr)
{
    if (gb.mbc == MBC_2)
        return mbc2_ram_read(addr);
    if (!gb.sram_enabled)
        return 0xFF;
    if (mbc3_clock_selected())
        return rtc_read(gb.mbc_hi);
    if (gb.mbc_hi > 0x07 || !gb.sram_size)
        return 0xFF;
    return gb.sram[plain_offset(addr)];
}

void mbc_ram_write(uint16_t addr, uint8_t v)
{
    if (!gb.sram_enabled)
        return;
    if (gb.mbc == MBC_2) {
        gb.sram[addr & 0x1FF] = v & 0x0F;
    } else if (mbc3_clock_selected()) {
        rtc_write(gb.mbc_hi, v);
    } else if (gb.mbc_hi <= 0x07 && gb.sram_size) {
        gb.sram[plain_offset(addr)] = v;
    } else {
        return;
    }
    gb.sram_dirty = true;
}
