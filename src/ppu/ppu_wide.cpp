// The wide view: each line again, WIDE_EXTRA columns wider on both sides.
// Outside the real screen only map contents the game set up for the current
// screen (or, on the play screen, the known playfield) are shown, so leftovers
// of earlier screens stay hidden.
#include "game/wide_profile.h"
#include "ppu/ppu.h"
#include "ppu/ppu_render.h"

namespace {

// Screen x of the first and one past the last wide column.
constexpr int LEFT = -WIDE_EXTRA;
constexpr int RIGHT = WIDE_W - WIDE_EXTRA;

bool outside_screen(int x)
{
    return x < 0 || x >= 160;
}

template <bool Rec>
void ppu_render_wide_impl(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    uint8_t idx[WIDE_W] = {};
    const uint8_t lcdc = gb.io[IO_LCDC];
    const bool nomask = ppu_state.wide_nomask > 0;
    const bool hud = hud_window;
    if (Rec)
        ppu_reset_records(src, WIDE_W);

    if (lcdc & LCDC_BG_ON) {
        PpuInternRun run;
        const int map_base = (lcdc & LCDC_BG_MAP) ? 0x400 : 0;
        const uint8_t *map = gb.vram + 0x1800 + map_base;
        const int scx = gb.io[IO_SCX];
        const int my = gb.io[IO_SCY] + ly;
        const int by = my & 255;
        const int map_row = (by >> 3) * 32;
        for (int x = LEFT; x < RIGHT; x++) {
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
                        wx = x < 0 ? (wx & 7) : (last_column | (wx & 7));
                    } else if (!nomask && map_gen[win_base + win_row + ((wx >> 3) & 31)] != screen_gen) {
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
            int sx = sprites[s].x - 8;
            // past the playfield's right edge the map wraps: the sprite is left of the screen
            if (hud && sx > 159 && gb.io[IO_SCX] + sx >= wide_profile.field_width)
                sx -= 256;
            if (ppu_draw_sprite<Rec>(sprites[s], ly, height, sx + WIDE_EXTRA, WIDE_W, idx, out, src, WIDE_EXTRA,
                                     WIDE_EXTRA + 160))
                wide_has_content = true;
        }
    }
}

// The wide line without records, as bit-planes (see ppu_render.h) of 256
// columns in four words; what the rules above decide pixel by pixel is
// decided here per tile or per column range, as masks.
constexpr int WORDS = WIDE_W / 64;
// Streams of up to 40 tiles, before they are aligned to the columns.
constexpr int STREAM = WORDS + 1;

// `count` tiles of a map row from tile column `col` on (wrapping at 32),
// then zeros.
template <typename Number>
void fetch_stream(const uint8_t *map_row, int col, const uint8_t *data, int count, uint64_t lo[STREAM],
                  uint64_t hi[STREAM])
{
    for (int w = 0; w < STREAM; w++) {
        uint64_t l = 0, h = 0;
        for (int k = 0; k < 8; k++) {
            const int t = 8 * w + k;
            unsigned lb = 0, hb = 0;
            if (t < count) {
                const uint8_t *b = data + (Number)map_row[(col + t) & 31] * 16;
                lb = b[0];
                hb = b[1];
            }
            l = l << 8 | lb;
            h = h << 8 | hb;
        }
        lo[w] = l;
        hi[w] = h;
    }
}

void fetch_map_stream(uint8_t lcdc, const uint8_t *map_row, int col, int row, int count, uint64_t lo[STREAM],
                      uint64_t hi[STREAM])
{
    if (lcdc & LCDC_TILE_DATA)
        fetch_stream<uint8_t>(map_row, col, gb.vram + 2 * row, count, lo, hi);
    else
        fetch_stream<int8_t>(map_row, col, gb.vram + 0x1000 + 2 * row, count, lo, hi);
}

// All eight pixels of each of `count` tiles set where the tile-map entry
// (`base` + column, wrapping at 32) is current.
void current_stream(int base, int col, int count, uint64_t m[STREAM])
{
    for (int w = 0; w < STREAM; w++) {
        uint64_t v = 0;
        for (int k = 0; k < 8; k++) {
            const int t = 8 * w + k;
            v = v << 8 | (t < count && map_gen[base + ((col + t) & 31)] == screen_gen ? 0xFF : 0);
        }
        m[w] = v;
    }
}

// A stream whose bit 0 belongs at column `col` (from -63 on), cut to the line.
void align_stream(uint64_t w[STREAM], int col)
{
    if (col < 0)
        ppu_planes_skip<STREAM>(w, -col);
    else
        ppu_planes_delay<STREAM>(w, col);
}

// Columns [a, b) of the line.
void column_range(int a, int b, uint64_t m[WORDS])
{
    for (int w = 0; w < WORDS; w++) {
        const int lo = a - 64 * w < 0 ? 0 : a - 64 * w, hi = b - 64 * w > 64 ? 64 : b - 64 * w;
        m[w] = lo >= hi ? 0 : (~0ull >> lo) & (hi == 64 ? ~0ull : ~(~0ull >> hi));
    }
}

void render_wide_fast(int ly, int window_line, bool window, uint8_t *out)
{
    const uint8_t lcdc = gb.io[IO_LCDC];
    const bool nomask = ppu_state.wide_nomask > 0;
    const bool hud = hud_window;
    uint64_t lo[STREAM] = {}, hi[STREAM] = {};
    uint64_t centre[WORDS], outside[WORDS];
    column_range(WIDE_EXTRA, WIDE_EXTRA + 160, centre);
    for (int w = 0; w < WORDS; w++)
        outside[w] = ~centre[w];

    if (lcdc & LCDC_BG_ON) {
        const int map_base = (lcdc & LCDC_BG_MAP) ? 0x400 : 0;
        const uint8_t *map = gb.vram + 0x1800 + map_base;
        const int scx = gb.io[IO_SCX], my = gb.io[IO_SCY] + ly, by = my & 255;
        const int map_row = (by >> 3) * 32;
        // column 0 is map x scx - 48: 33 tiles from its tile on
        const int first_tile = (scx - WIDE_EXTRA) >> 3;
        fetch_map_stream(lcdc, map + map_row, first_tile, by & 7, 33, lo, hi);
        ppu_planes_skip<STREAM>(lo, scx & 7);
        ppu_planes_skip<STREAM>(hi, scx & 7);

        // outside the screen only where the map x (scx - 48 + column) passes
        uint64_t drawn[WORDS];
        if (hud) {
            if (my < wide_profile.field_height)
                column_range(WIDE_EXTRA - scx, WIDE_EXTRA - scx + wide_profile.field_width, drawn);
            else
                column_range(0, 0, drawn);
        } else if (nomask) {
            column_range(0, WIDE_W, drawn);
        } else {
            uint64_t current[STREAM];
            current_stream(map_base + map_row, first_tile, 33, current);
            ppu_planes_skip<STREAM>(current, scx & 7);
            column_range(WIDE_EXTRA - scx, WIDE_EXTRA - scx + 256, drawn);
            for (int w = 0; w < WORDS; w++)
                drawn[w] &= current[w];
        }
        uint64_t shown_outside = 0;
        for (int w = 0; w < WORDS; w++) {
            const uint64_t keep = centre[w] | drawn[w];
            lo[w] &= keep;
            hi[w] &= keep;
            shown_outside |= (lo[w] | hi[w]) & outside[w];
        }
        if (shown_outside)
            wide_has_content = true;

        const int wx_reg = gb.io[IO_WX];
        if (window && ((hud && wx_reg <= 7) || wx_reg <= 214)) {
            // screen x of the window's first pixel; slot k of the window's
            // tile grid starts at screen x origin + 8k
            const int origin = wx_reg - 7;
            const int start = hud && wx_reg <= 7 ? LEFT : origin;
            const int first_slot = (start - origin) >> 3, slots = ((RIGHT - 1 - origin) >> 3) - first_slot + 1;
            const int slot_col = origin + 8 * first_slot + WIDE_EXTRA;
            const int win_base = ((lcdc & LCDC_WIN_MAP) ? 0x400 : 0) + ((window_line >> 3) & 31) * 32;
            const uint8_t *win_map = gb.vram + 0x1800 + win_base;
            const int row = window_line & 7;
            uint64_t wlo[STREAM], whi[STREAM];
            fetch_map_stream(lcdc, win_map, first_slot, row, slots, wlo, whi);
            align_stream(wlo, slot_col);
            align_stream(whi, slot_col);
            uint64_t cover[WORDS];
            column_range(start + WIDE_EXTRA, WIDE_W, cover);
            if (hud) {
                // the status bar's first and last whole tile columns repeat outwards
                struct {
                    uint64_t lo, hi;
                } edge[2];
                const int edge_tile[2] = {0, ((166 - wx_reg) & ~7) >> 3};
                uint64_t side[2][WORDS];
                column_range(0, WIDE_EXTRA, side[0]);
                column_range(WIDE_EXTRA + 160, WIDE_W, side[1]);
                for (int e = 0; e < 2; e++) {
                    uint64_t elo[STREAM], ehi[STREAM];
                    fetch_map_stream(lcdc, win_map, edge_tile[e], row, 1, elo, ehi);
                    const uint64_t ones = 0x0101010101010101ull;
                    edge[e].lo = (elo[0] >> 56) * ones;
                    edge[e].hi = (ehi[0] >> 56) * ones;
                }
                // the repeated rows follow the window's grid
                uint64_t plo[STREAM], phi[STREAM];
                for (int e = 0; e < 2; e++) {
                    for (int w = 0; w < STREAM; w++) {
                        plo[w] = edge[e].lo;
                        phi[w] = edge[e].hi;
                    }
                    align_stream(plo, slot_col);
                    align_stream(phi, slot_col);
                    for (int w = 0; w < WORDS; w++) {
                        wlo[w] = (wlo[w] & ~side[e][w]) | (plo[w] & side[e][w]);
                        whi[w] = (whi[w] & ~side[e][w]) | (phi[w] & side[e][w]);
                    }
                }
            } else if (!nomask) {
                // outside the screen, entries not set up for this screen show nothing
                uint64_t current[STREAM];
                current_stream(win_base, first_slot, slots, current);
                align_stream(current, slot_col);
                for (int w = 0; w < WORDS; w++) {
                    const uint64_t blank = outside[w] & ~current[w];
                    wlo[w] &= ~blank;
                    whi[w] &= ~blank;
                }
            }
            for (int w = 0; w < WORDS; w++) {
                lo[w] = (lo[w] & ~cover[w]) | (wlo[w] & cover[w]);
                hi[w] = (hi[w] & ~cover[w]) | (whi[w] & cover[w]);
            }
        }
    }

    const PpuPaletteBits bgp = ppu_palette_bits(gb.io[IO_BGP]);
    for (int w = 0; w < WORDS; w++)
        ppu_expand_shades(ppu_shade_plane(bgp, 0, lo[w], hi[w]), ppu_shade_plane(bgp, 1, lo[w], hi[w]), 8,
                          out + 64 * w);

    if (lcdc & LCDC_OBJ_ON) {
        const int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        PpuSprite sprites[10];
        const int count = ppu_line_sprites(ly, height, sprites);
        uint64_t opaque[WORDS + 2] = {};
        for (int w = 0; w < WORDS; w++)
            opaque[w + 1] = lo[w] | hi[w];
        for (int s = 0; s < count; s++) {
            int sx = sprites[s].x - 8;
            // past the playfield's right edge the map wraps: the sprite is left of the screen
            if (hud && sx > 159 && gb.io[IO_SCX] + sx >= wide_profile.field_width)
                sx -= 256;
            if (ppu_draw_sprite_row<WIDE_W>(sprites[s], ly, height, sx + WIDE_EXTRA, opaque, out, WIDE_EXTRA,
                                            WIDE_EXTRA + 160))
                wide_has_content = true;
        }
    }
}

} // namespace

void ppu_render_line_wide(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    if (src)
        ppu_render_wide_impl<true>(ly, window_line, window, out, src);
    else
        render_wide_fast(ly, window_line, window, out);
}
