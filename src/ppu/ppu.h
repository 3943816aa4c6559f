// Picture processor: the rendered picture and the bookkeeping the memory map
// and the wide view share with it. ppu_tick and ppu_lcdc_write are in gb.h.
#pragma once

#include <cstdint>

#include "gb.h"

struct PixelSource;

// Final DMG shade 0-3 (0 lightest) of every pixel.
extern uint8_t ppu_shades[144][160];
// The wide view's lines: column i shows screen x = i - WIDE_EXTRA.
extern uint8_t ppu_wide[144][WIDE_W];
// Incremented at every LCD switch-off: the game is setting up a new screen.
extern uint32_t screen_gen;
// screen_gen in force when each tile-map byte (from 0x9800) was last written.
extern uint32_t map_gen[0x800];
// A wide line showed something outside the normal screen; the host clears it.
extern bool wide_has_content;
// The window on the line being rendered is the game's status bar.
extern bool hud_window;

// Everything this module owns, and the PPU fields of gb, back to their values
// at program start.
void ppu_reset();

// Save states (state/snapshot.h): the picture and the tile-map bookkeeping.
size_t ppu_state_save(uint8_t *out);
bool ppu_state_load(const uint8_t *in, size_t n, bool apply);

// Dots until the next mode transition (or, with the LCD off, the next host
// frame): fewer dots than this pass without any interrupt request or frame.
int ppu_cycles_to_event(void);

// Coincidence bit and STAT interrupt line from LY, LYC, STAT and the mode.
void ppu_update_stat();

// Line renderers. `src` is the line's row of tile records, or null when no
// records are wanted; `out` holds 160 (normal) or WIDE_W (wide) shades.
void ppu_render_line(int ly, int window_line, bool window, uint8_t *out, PixelSource *src);
void ppu_render_line_wide(int ly, int window_line, bool window, uint8_t *out, PixelSource *src);
