// The wide view: each line again, WIDE_EXTRA columns wider on both sides.
// Outside the real screen only map contents the game set up for the current
// screen (or, on the play screen, the known playfield) are shown, so leftovers
// of earlier screens stay hidden.
#include "game/wide_profile.h"
#include "ppu.h"
#include "ppu_render.h"

namespace {

// Screen x of the first and one past the last wide column.
constexpr int LEFT = -WIDE_EXTRA;
constexpr int RIGHT = WIDE_W - WIDE_EXTRA;

bool outside_screen(int x)
{
    return x < 0 || x >= 160;
}

// Layers are painted in order: background, then window over it, both as colour indexes in idx; the
// palette pass turns these into shades, and sprites go last because they test idx for priority.
// Rec is a compile-time switch, so a line without records pays nothing for them.
template <bool Rec>
void ppu_render_wide_impl(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    // Columns that nothing draws keep index 0, so they get BGP's first shade and never hide a
    // sprite that is behind the background.
    uint8_t idx[WIDE_W] = {};
    const uint8_t lcdc = gb.io[IO_LCDC];
    // The unread value -1 counts as masking on.
    const bool nomask = ppu_state.wide_nomask > 0;
    const bool hud = hud_window;
    // Masked margin columns skip recording, so without this reset they would keep whatever src
    // held before.
    if (Rec)
        ppu_reset_records(src, WIDE_W);

    if (lcdc & LCDC_BG_ON) {
        PpuInternRun run;
        // The offset also indexes map_gen, where the second map's cells start at 0x400.
        const int map_base = (lcdc & LCDC_BG_MAP) ? 0x400 : 0;
        const uint8_t *map = gb.vram + 0x1800 + map_base;
        const int scx = gb.io[IO_SCX];
        // Kept unwrapped for the field_height test; only by wraps at 256 to address the map.
        const int my = gb.io[IO_SCY] + ly;
        const int by = my & 255;
        const int map_row = (by >> 3) * 32;
        for (int x = LEFT; x < RIGHT; x++) {
            // With SCX 0, x = -8 gives mx = -8 but bx = 248, the map's far edge; the tests on mx
            // reject such wrapped columns in the margins unless masking is off.
            int mx = scx + x;
            int bx = mx & 255;
            if (outside_screen(x)) {
                bool drawn;
                if (hud)
                    drawn = mx >= 0 && mx < wide_profile.field_width && my < wide_profile.field_height;
                else if (nomask)
                    drawn = true;
                else
                    drawn = mx >= 0 && mx <= 255 && map_gen[map_base + map_row + (bx >> 3)] == screen_gen;
                if (!drawn)
                    continue;
            }
            int i = x + WIDE_EXTRA;
            int tile = ppu_tile_offset(lcdc, map[map_row + (bx >> 3)]);
            idx[i] = (uint8_t)ppu_row_pixel(gb.vram + tile + 2 * (by & 7), bx & 7);
            if (idx[i] != 0 && outside_screen(x))
                wide_has_content = true;
            if (Rec)
                ppu_record_bg(src[i], run, tile, by & 7, bx & 7);
        }

        if (window) {
            const int wx_reg = gb.io[IO_WX];
            // WX 7 puts the window at screen x 0, and WX 167 at x 160, the first column right of
            // the real screen.
            int start = 0;
            bool drawn = true;
            if (hud && wx_reg <= 7)
                start = LEFT;
            else if (wx_reg > 214)
                drawn = false;
            else
                start = wx_reg - 7;
            const int win_base = (lcdc & LCDC_WIN_MAP) ? 0x400 : 0;
            const uint8_t *win_map = gb.vram + 0x1800 + win_base;
            const int win_row = ((window_line >> 3) & 31) * 32;
            const int row = window_line & 7;
            // the status bar's first and last whole tile columns repeat outwards
            const int last_column = (166 - wx_reg) & ~7;
            for (int x = start; drawn && x < RIGHT; x++) {
                int i = x + WIDE_EXTRA;
                int wx = x - wx_reg + 7;
                if (outside_screen(x)) {
                    if (hud) {
                        // With WX 7, x = -1 gives 7, the end of the first tile column; x = 160
                        // gives 152 | 0, the start of the last one.
                        wx = x < 0 ? (wx & 7) : (last_column | (wx & 7));
                    } else if (!nomask && map_gen[win_base + win_row + ((wx >> 3) & 31)] != screen_gen) {
                        // The window is opaque, so a stale cell must blank the background already
                        // drawn here, and its record with it.
                        idx[i] = 0;
                        if (Rec) {
                            src[i].bg_tile = -1;
                            src[i].bg_pos = 0;
                        }
                        continue;
                    }
                }
                int tile = ppu_tile_offset(lcdc, win_map[win_row + ((wx >> 3) & 31)]);
                idx[i] = (uint8_t)ppu_row_pixel(gb.vram + tile + 2 * row, wx & 7);
                if (Rec)
                    ppu_record_bg(src[i], run, tile, row, wx & 7);
            }
        }
    }

    const uint8_t bgp = gb.io[IO_BGP];
    // Runs after the window so that shades and records hold the final index of each column.
    for (int i = 0; i < WIDE_W; i++) {
        out[i] = (uint8_t)((bgp >> (2 * idx[i])) & 3);
        if (Rec) {
            src[i].bg_index = idx[i];
            src[i].bg_shade = out[i];
        }
    }

    if (lcdc & LCDC_OBJ_ON) {
        int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        PpuSprite sprites[10];
        int count = ppu_line_sprites(ly, height, sprites);
        for (int s = 0; s < count; s++) {
            // OAM x is 8 more than the screen column, so sx can be negative.
            int sx = sprites[s].x - 8;
            // past the playfield's right edge the map wraps: the sprite is left of the screen
            if (hud && sx > 159 && gb.io[IO_SCX] + sx >= wide_profile.field_width)
                sx -= 256;
            // The inner bounds are output columns, hence the WIDE_EXTRA shift; a true result means
            // a sprite pixel landed in a margin.
            if (ppu_draw_sprite<Rec>(sprites[s], ly, height, sx + WIDE_EXTRA, WIDE_W, idx, out, src, WIDE_EXTRA,
                                     WIDE_EXTRA + 160))
                wide_has_content = true;
        }
    }
}

} // namespace

// Both out and a non-null src need room for WIDE_W entries; a null src turns recording off.
void ppu_render_line_wide(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    if (src)
        ppu_render_wide_impl<true>(ly, window_line, window, out, src);
    else
        ppu_render_wide_impl<false>(ly, window_line, window, out, nullptr);
}
