// The Super Game Boy: command packets sent through the joypad register, the
// commands they carry (palettes, attributes, mask, border, multi-player,
// sound), and the coloured 256 x 224 screen with its border (sgb_render.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gb.h"

// The whole Super Game Boy state. sgb.cpp owns it; the renderer reads it and
// the tests inspect it. Other modules use the functions below.
struct SgbState {
    uint8_t last_p1;          // bits 4-5 of the last P1 write
    bool receiving;           // a reset pulse started a packet
    int bit_count;            // bits of the current packet, 0-128
    uint8_t packet[16];       // bit 0 of byte 0 arrives first
    uint8_t cmd[112];         // up to 7 packets of one command
    int packets_received;
    int packets_expected;     // low 3 bits of the command byte
    int players;              // 1, 2 or 4
    int current_player;       // 0 .. players - 1
    uint16_t pal[4][4];       // active palettes, SNES colours (5-5-5, red low)
    uint16_t sys_pal[512][4]; // from PAL_TRN
    uint8_t attr[18][20];     // palette 0-3 of each 8 x 8 cell
    uint8_t attr_files[45][90]; // from ATTR_TRN: 360 2-bit entries, first in bits 7-6
    int mask_mode;            // 0 off, 1 freeze, 2 black, 3 backdrop
    uint8_t border_tiles[8192]; // 256 tiles, SNES 4-bit planar
    uint16_t border_map[1024];  // 32 x 32 SNES tile-map entries
    uint16_t border_pal[64];    // 4 palettes of 16 colours
    bool has_border;          // a PCT_TRN has arrived
    int transfer_type;        // command of the pending VRAM transfer, -1 none
    uint8_t transfer_param;   // byte 1 of that command
    uint32_t frozen[144][160];      // picture shown while the mask freezes it
    uint32_t frozen_wide[144][256]; // the same for the wide view
};

extern SgbState sgb_state;

// Command numbers (bits 3-7 of a command's first byte).
enum {
    SGB_PAL01 = 0x00, SGB_PAL23 = 0x01, SGB_PAL03 = 0x02, SGB_PAL12 = 0x03,
    SGB_ATTR_BLK = 0x04, SGB_ATTR_LIN = 0x05, SGB_ATTR_DIV = 0x06, SGB_ATTR_CHR = 0x07,
    SGB_SOUND = 0x08, SGB_SOU_TRN = 0x09, SGB_PAL_SET = 0x0A, SGB_PAL_TRN = 0x0B,
    SGB_MLT_REQ = 0x11, SGB_CHR_TRN = 0x13, SGB_PCT_TRN = 0x14, SGB_ATTR_TRN = 0x15,
    SGB_ATTR_SET = 0x16, SGB_MASK_EN = 0x17,
};

// ---- Packets and commands (sgb.cpp) ----

// Once at start-up: default palettes, one player, no border, no transfer.
void sgb_reset(void);
// Once per frame at the start of vertical blank, headless runs included:
// runs the SNES sound for a frame, carries out a pending VRAM transfer and
// refreshes the freeze copies while the mask is off.
void sgb_frame(void);
// opt.sgb.
bool sgb_active(void);
// Save states (state/snapshot.h): the whole record, and the renderer's
// freeze source.
size_t sgb_state_save(uint8_t *out);
bool sgb_state_load(const uint8_t *in, size_t n, bool apply);
size_t sgb_render_state_save(uint8_t *out);
bool sgb_render_state_load(const uint8_t *in, size_t n, bool apply);
// sgb_p1_write, sgb_p1_read_ids and sgb_player_count are declared in gb.h.

// ---- Colours, border and composition (sgb_render.cpp) ----

// The full 256 x 224 screen: backdrop, the picture at (48, 40), the border over it.
void sgb_render(uint32_t *out256x224);
// The wide view's 256 x 144 lines in Super Game Boy colours, no border.
void sgb_render_wide(uint32_t *out256x144);
int sgb_mask_mode(void);
// Colour 0 of palette 0 as ARGB.
uint32_t sgb_backdrop(void);
// ARGB of shade 0-3 in cell (cx, cy); the cell is clamped to 20 x 18.
uint32_t sgb_pixel_color(int cx, int cy, int shade);
bool sgb_has_border(void);
// ARGB of colour ci (0-15) of border palette pal (0-3).
uint32_t sgb_border_color(int pal, int ci);
// The map entry of border cell (tx, ty), both 0-31 (masked).
uint16_t sgb_border_entry(int tx, int ty);
// The 32 bytes of border tile (tile AND 0xFF).
const uint8_t *sgb_border_tile(int tile);
// A 15-bit SNES colour as opaque ARGB.
uint32_t sgb_color_argb(uint16_t c);
// From sgb_frame: the freeze copies follow the picture while the mask is off
// (black or the backdrop under masks 2 and 3), so a freeze shows the last
// frame whether or not it was ever composed.
void sgb_freeze_frame(void);
// The wide freeze copy was taken from wide lines. A freeze begun in another
// view has only the normal picture in its centre, and nothing beyond it.
bool sgb_frozen_wide_lines(void);
// From sgb_reset.
void sgb_render_reset(void);
