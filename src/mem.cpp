// The processor's view of the 64 KiB address space; the bank controller's
// registers are mbc.cpp's.
#include <cstring>

#include "cpu/dispatch.h"
#include "gb.h"
#include "game/audio_requests.h"
#include "mbc.h"
#include "state/snapshot.h"
#include "mods/audio_hook.h"
#include "ppu/ppu.h"

Gb gb;

namespace {

// The four pads are merged, then turned into P1's active-low lines: bit 4 clear selects the
// directions (low half of the byte), bit 5 clear the buttons (high half). With right held (p =
// 0x01) and sel = 0x20, low is 0x0E and the result is 0x20 | 0x0E | 0xC0 = 0xEE.
uint8_t joypad_read(void)
{
    uint8_t sel = gb.io[IO_P1] & 0x30;
    uint8_t p = gb.buttons[0] | gb.buttons[1] | gb.buttons[2] | gb.buttons[3];
    // Opposite directions held together cancel each other, since a real pad cannot report both.
    if ((p & 0x03) == 0x03)
        p &= (uint8_t)~0x03;
    if ((p & 0x0C) == 0x0C)
        p &= (uint8_t)~0x0C;
    // With neither half selected no button line is pulled low; in Super Game Boy mode the low four
    // bits then carry the current player's ID.
    if (sel == 0x30)
        return opt.sgb ? (uint8_t)(sgb_p1_read_ids() | 0xF0) : 0xFF;
    if (opt.sgb && sgb_player_count() > 1)
        p = gb.buttons[(15 - sgb_p1_read_ids()) & 3]; // ID 0xF is player 1
    uint8_t low = (sel & 0x10) ? 0x0F : (uint8_t)(~p & 0x0F);
    // With both halves selected a line reads low if either half pulls it low, hence the AND.
    if (!(sel & 0x20))
        low &= (uint8_t)(~(p >> 4) & 0x0F);
    return (uint8_t)(sel | low | 0xC0);
}

uint8_t io_read(uint16_t addr)
{
    uint8_t r = addr & 0xFF;
    switch (r) {
    case IO_P1:
        return joypad_read();
    case IO_SC:
        // Unused bits read as ones. This mask and those for TAC, IF and STAT add them on the read,
        // so the stored byte need not carry them.
        return gb.io[IO_SC] | 0x7E;
    case IO_DIV:
        return (uint8_t)(gb.div_counter >> 8);
    case IO_TAC:
        return gb.io[IO_TAC] | 0xF8;
    case IO_IF:
        return gb.io[IO_IF] | 0xE0;
    case IO_STAT:
        return gb.io[IO_STAT] | 0x80;
    default:
        break;
    }
    if (r >= 0x10 && r <= 0x3F)
        return apu_read(addr);
    if (r >= 0x4C)
        return 0xFF;
    return gb.io[r];
}

void io_write(uint16_t addr, uint8_t v)
{
    uint8_t r = addr & 0xFF;
    switch (r) {
    case IO_P1:
        gb.io[IO_P1] = v & 0x30;
        if (opt.sgb)
            sgb_p1_write(v);
        return;
    case IO_SC:
        gb.io[IO_SC] = v;
        // Only a start with the internal clock (bits 7 and 0 both set) completes here; 0x80 alone
        // waits for an outside clock and stays pending. The outgoing byte is traced before SB is
        // overwritten, and clearing bit 7 tells a polling game that the transfer is over.
        if ((v & 0x81) == 0x81) {
            // no link partner: the transfer completes at once, shifting in ones
            trace_serial(gb.io[IO_SB]);
            gb.io[IO_IF] |= INT_SERIAL;
            gb.io[IO_SB] = 0xFF;
            gb.io[IO_SC] = v & 0x7F;
        }
        return;
    case IO_DIV:
        // The written value is ignored, and the whole counter is cleared, including the low byte
        // that a DIV read does not show.
        gb.div_counter = 0;
        return;
    case IO_IF:
        gb.io[IO_IF] = v & 0x1F;
        return;
    case IO_LCDC:
        ppu_lcdc_write(v);
        return;
    case IO_STAT:
        // Bits 0-2 (the mode and the LY match) belong to the display and survive the write; only
        // the interrupt selects in bits 3-6 are taken from v.
        gb.io[IO_STAT] = (uint8_t)((gb.io[IO_STAT] & 0x07) | (v & 0x78));
        return;
    case IO_LY:
        return;
    case IO_DMA:
        // from work RAM (the usual source) mem_read is a plain read unless
        // a trace records it
        if (v >= 0xC0 && v < 0xE0 && !trace_enabled)
            memcpy(gb.oam, gb.wram + (v * 256 - 0xC000), 0xA0);
        else
            for (int i = 0; i < 0xA0; i++)
                gb.oam[i] = mem_read((uint16_t)(v * 256 + i));
        gb.io[IO_DMA] = v;
        return;
    default:
        break;
    }
    if (r >= 0x10 && r <= 0x3F) {
        apu_write(addr, v);
        return;
    }
    gb.io[r] = v;
}

// The modulo mirrors RAM smaller than the banked window: with 2 KiB, 0xA800 gives 0x800 % 0x800 =
// 0. Callers must check that sram_size is not zero first.
inline size_t sram_offset(uint16_t addr)
{
    return ((size_t)(addr - 0xA000) + (size_t)gb.ram_bank * 0x2000) % gb.sram_size;
}

} // namespace

uint8_t mem_read(uint16_t addr)
{
    // While tracing, reads of work RAM and high RAM are recorded here; the other areas, the echo
    // at 0xE000 included, fall through to the normal decoding below.
    if (trace_enabled && ((addr >= 0xC000 && addr < 0xE000) || (addr >= 0xFF80 && addr < 0xFFFF))) {
        uint8_t v = addr < 0xE000 ? gb.wram[addr - 0xC000] : gb.hram[addr - 0xFF80];
        trace_read(addr, v);
        return v;
    }
    if (addr < 0x8000)
        return mem_read_rom(addr);
    if (addr < 0xA000)
        return gb.vram[addr - 0x8000];
    if (addr < 0xC000) {
        if (!mbc_ram_is_plain())
            return mbc_ram_read(addr);
        return (gb.sram_enabled && gb.sram_size) ? gb.sram[sram_offset(addr)] : 0xFF;
    }
    if (addr < 0xE000)
        return gb.wram[addr - 0xC000];
    if (addr < 0xFE00)
        return gb.wram[addr - 0xE000];
    if (addr < 0xFEA0)
        return gb.oam[addr - 0xFE00];
    if (addr < 0xFF00)
        return 0x00;
    if (addr < 0xFF80) {
        // This must come before io_read, which takes DIV and other registers straight from gb.
        gb_sync_read();
        return io_read(addr);
    }
    if (addr < 0xFFFF)
        return gb.hram[addr - 0xFF80];
    return gb.ie;
}

void mem_write(uint16_t addr, uint8_t v)
{
    if (trace_enabled)
        trace_write(addr, v);
    if (addr < 0x8000) {
        mbc_write(addr, v);
    } else if (addr < 0xA000) {
        gb.vram[addr - 0x8000] = v;
        // Writes to the two tile maps (0x9800-0x9FFF) also stamp the cell with the current
        // screen_gen, one entry per map byte.
        if (addr >= 0x9800)
            map_gen[addr - 0x9800] = screen_gen;
    } else if (addr < 0xC000) {
        if (!mbc_ram_is_plain()) {
            mbc_ram_write(addr, v);
        } else if (gb.sram_enabled && gb.sram_size) {
            gb.sram_dirty = true;
            gb.sram[sram_offset(addr)] = v;
        }
    } else if (addr < 0xE000) {
        gb.wram[addr - 0xC000] = v;
        if (mods_hook_active &&
            (addr == audio_request_table.music_addr || addr == audio_request_table.sfx_addr))
            mods_audio_request(addr, v);
    } else if (addr < 0xFE00) {
        gb.wram[addr - 0xE000] = v;
    } else if (addr < 0xFEA0) {
        gb.oam[addr - 0xFE00] = v;
    } else if (addr < 0xFF00) {
        // unusable area
    } else if (addr < 0xFF80) {
        gb_sync();
        io_write(addr, v);
    } else if (addr < 0xFFFF) {
        gb.hram[addr - 0xFF80] = v;
    } else {
        gb.ie = v;
        ATTENTION();
    }
}

// The cartridge's image stays the running one: a state holds no pointer
// (the low window comes back from its bank number), and one of another
// image never gets this far (the file names its CRC).
size_t mem_state_save(uint8_t *out)
{
    // With a null out only the size is returned. The two ROM pointers are blanked in the copy, not
    // in gb, which goes on running.
    if (out) {
        Gb *g = &gb;
        memcpy(out, g, sizeof gb);
        const uint8_t *none = nullptr;
        memcpy(out + offsetof(Gb, rom), &none, sizeof none);
        memcpy(out + offsetof(Gb, rom_low), &none, sizeof none);
    }
    return sizeof gb;
}

bool mem_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != sizeof gb)
        return false;
    Gb g;
    memcpy(&g, in, sizeof g);
    // Sizes and controller must match the installed cartridge, and both bank numbers must lie
    // inside its ROM, because rom_low is computed from rom_bank0 below.
    if (g.rom_size != gb.rom_size || g.rom_banks != gb.rom_banks || g.sram_size != gb.sram_size ||
        g.mbc != gb.mbc || (gb.rom_banks && (g.rom_bank >= gb.rom_banks || g.rom_bank0 >= gb.rom_banks)))
        return false;
    if (!state_bools_ok(in, {offsetof(Gb, sram_enabled), offsetof(Gb, sram_dirty), offsetof(Gb, sram_flush_request),
                             offsetof(Gb, stat_line)}))
        return false;
    // Nothing in gb changes until every check has passed; without apply the call only validates.
    // The live ROM pointer is kept and the low window rebuilt, so bank 0x20 gives rom + 0x80000.
    if (apply) {
        g.rom = gb.rom;
        g.rom_low = gb.rom ? gb.rom + (size_t)g.rom_bank0 * 0x4000 : nullptr;
        gb = g;
    }
    return true;
}
