// Picture processor: mode timing, STAT and the two display interrupts, LCD
// on/off, and whole-line rendering at the end of each line's mode 3.
#include "ppu/ppu.h"

#include <cstdlib>
#include <cstring>

#include "game/wide_profile.h"
#include "mods/tiles.h"
#include "ppu/ppu_render.h"
#include "state/snapshot.h"

uint8_t ppu_shades[144][160];
uint8_t ppu_wide[144][WIDE_W];
uint32_t screen_gen = 1;
uint32_t map_gen[0x800];
bool wide_has_content;
bool hud_window;

PpuState ppu_state = {-1, true};

namespace {

enum { MODE_HBLANK = 0, MODE_VBLANK = 1, MODE_OAM = 2, MODE_DRAW = 3 };
enum { STAT_COINCIDENCE = 0x04, STAT_LYC_SOURCE = 0x40 };

constexpr int LINE_DOTS = 456;
constexpr int OAM_END = 80;
constexpr int DRAW_END = 252;

// Dot at which each mode's next transition is due (mode 1: the end of its line).
constexpr int mode_due[4] = {LINE_DOTS, LINE_DOTS, OAM_END, DRAW_END};
// STAT bit that makes each mode raise the STAT line; mode 3 has none.
constexpr uint8_t mode_source[4] = {0x08, 0x10, 0x20, 0x00};

// Runs at the end of every tick: kept inline in ppu_tick's common path.
inline void update_stat()
{
    uint8_t stat = gb.io[IO_STAT];
    bool high = false;
    if (gb.io[IO_LY] == gb.io[IO_LYC]) {
        stat |= STAT_COINCIDENCE;
        high = stat & STAT_LYC_SOURCE;
    } else {
        stat &= (uint8_t)~STAT_COINCIDENCE;
    }
    gb.io[IO_STAT] = stat;
    if (!high)
        high = stat & mode_source[gb.ppu_mode & 3];
    if (high && !gb.stat_line)
        gb.io[IO_IF] |= INT_STAT;
    gb.stat_line = high;
}

void ppu_set_mode(int mode)
{
    gb.ppu_mode = mode;
    gb.io[IO_STAT] = (uint8_t)((gb.io[IO_STAT] & ~3) | mode);
}

bool ppu_lcd_on()
{
    return gb.io[IO_LCDC] & LCDC_LCD_ON;
}

__attribute__((noinline)) void ppu_end_of_draw()
{
    int ly = gb.io[IO_LY];
    if (ppu_state.wide_nomask < 0)
        ppu_state.wide_nomask = getenv("QD_WIDE_NOMASK") != nullptr;

    uint8_t lcdc = gb.io[IO_LCDC], wx = gb.io[IO_WX], wy = gb.io[IO_WY];
    bool window = (lcdc & (LCDC_BG_ON | LCDC_WIN_ON)) == (LCDC_BG_ON | LCDC_WIN_ON) && wx <= 166 && ly >= wy;
    bool records = tile_records_wanted();
    hud_window = wide_profile.field_width != 0 && (lcdc & LCDC_WIN_ON) && wy == wide_profile.hud_wy &&
                 wx == wide_profile.hud_wx;

    ppu_render_line(ly, gb.window_line, window, ppu_shades[ly], records ? pixel_src[ly] : nullptr);
    if (opt.view == VIEW_WIDE)
        ppu_render_line_wide(ly, gb.window_line, window, ppu_wide[ly], records ? pixel_src_wide[ly] : nullptr);
    if (window)
        gb.window_line++;
}

void ppu_enter_vblank()
{
    ppu_set_mode(MODE_VBLANK);
    gb.io[IO_IF] |= INT_VBLANK;
    ppu_update_stat();
    ppu_state.vblank_since_on = true;
    platform_frame();
    tile_intern_reset();
}

// Runs every transition that is due, in order.
__attribute__((noinline)) void ppu_advance_all()
{
    for (;;) {
        int ly = gb.io[IO_LY];
        if (ly >= 144) {
            if (gb.ppu_dot < LINE_DOTS)
                break;
            gb.ppu_dot -= LINE_DOTS;
            if (ly < 153) {
                gb.io[IO_LY] = (uint8_t)(ly + 1);
            } else {
                gb.io[IO_LY] = 0;
                gb.window_line = 0;
                ppu_set_mode(MODE_OAM);
            }
        } else if (gb.ppu_mode == MODE_OAM) {
            if (gb.ppu_dot < OAM_END)
                break;
            ppu_set_mode(MODE_DRAW);
        } else if (gb.ppu_mode == MODE_DRAW) {
            if (gb.ppu_dot < DRAW_END)
                break;
            ppu_end_of_draw();
            ppu_set_mode(MODE_HBLANK);
        } else if (gb.ppu_mode == MODE_HBLANK) {
            if (gb.ppu_dot < LINE_DOTS)
                break;
            gb.ppu_dot -= LINE_DOTS;
            gb.io[IO_LY] = (uint8_t)(ly + 1);
            if (ly + 1 == 144) {
                ppu_enter_vblank();
                // the host's frame may have switched the LCD off
                if (!ppu_lcd_on())
                    return;
                continue;
            }
            ppu_set_mode(MODE_OAM);
        } else {
            break; // mode 1 above line 144: nothing is due
        }
        update_stat();
        // evaluated just now: another pass would find nothing due
        if (gb.ppu_dot < mode_due[gb.ppu_mode & 3])
            return;
    }
    update_stat();
}

// The one transition a tick usually reaches, each line's three without the
// loop; mode 2 to 3 and mode 0 to the next line's mode 2 call nothing, so
// they run without saving registers. Vertical blank, and a tick that passes
// more than one transition, go the whole way.
__attribute__((noinline)) void ppu_advance()
{
    const int ly = gb.io[IO_LY];
    if (ly < 144 && gb.ppu_mode == MODE_OAM) {
        ppu_set_mode(MODE_DRAW);
    } else if (ly < 144 && gb.ppu_mode == MODE_DRAW) {
        ppu_end_of_draw();
        ppu_set_mode(MODE_HBLANK);
    } else if (ly < 143 && gb.ppu_mode == MODE_HBLANK) {
        gb.ppu_dot -= LINE_DOTS;
        gb.io[IO_LY] = (uint8_t)(ly + 1);
        ppu_set_mode(MODE_OAM);
    } else {
        ppu_advance_all();
        return;
    }
    update_stat();
    if (gb.ppu_dot >= mode_due[gb.ppu_mode & 3])
        ppu_advance_all();
}

__attribute__((noinline)) void ppu_frame_while_off()
{
    gb.lcd_off_cycles -= CYCLES_PER_FRAME;
    platform_frame();
    tile_intern_reset();
}

} // namespace

void ppu_update_stat()
{
    update_stat();
}

int ppu_cycles_to_event(void)
{
    int left = ppu_lcd_on() ? mode_due[gb.ppu_mode & 3] - gb.ppu_dot : CYCLES_PER_FRAME - gb.lcd_off_cycles;
    return left > 0 ? left : 0;
}

void ppu_tick(int n)
{
    if (ppu_lcd_on()) {
        gb.ppu_dot += n;
        if (gb.ppu_dot >= mode_due[gb.ppu_mode & 3]) {
            ppu_advance();
            return;
        }
        update_stat();
        return;
    }
    gb.lcd_off_cycles += n;
    if (gb.lcd_off_cycles >= CYCLES_PER_FRAME)
        ppu_frame_while_off();
}

void ppu_lcdc_write(uint8_t v)
{
    uint8_t old = gb.io[IO_LCDC];
    gb.io[IO_LCDC] = v;
    if ((old & LCDC_LCD_ON) && !(v & LCDC_LCD_ON)) {
        screen_gen++;
        ppu_set_mode(MODE_HBLANK);
        // A switch-on that is switched off again before its vertical blank
        // gave the host no frame: its dots go on counting toward the next
        // one, so that a game that keeps switching the LCD on and off still
        // gets a host frame for every 70224 dots. Before line 144 the dots
        // since the switch-on are exactly LY lines and ppu_dot.
        if (ppu_state.vblank_since_on)
            gb.lcd_off_cycles = 0;
        else
            gb.lcd_off_cycles += gb.io[IO_LY] * LINE_DOTS + gb.ppu_dot;
        gb.io[IO_LY] = 0;
        gb.ppu_dot = 0;
        memset(ppu_shades, 0, sizeof ppu_shades);
    } else if (!(old & LCDC_LCD_ON) && (v & LCDC_LCD_ON)) {
        gb.io[IO_LY] = 0;
        gb.ppu_dot = 0;
        gb.window_line = 0;
        ppu_state.vblank_since_on = false;
        ppu_set_mode(MODE_OAM);
        ppu_update_stat();
    }
}

void ppu_reset()
{
    memset(ppu_shades, 0, sizeof ppu_shades);
    memset(ppu_wide, 0, sizeof ppu_wide);
    memset(map_gen, 0, sizeof map_gen);
    screen_gen = 1;
    wide_has_content = false;
    hud_window = false;
    ppu_state = PpuState{-1, true};
    gb.ppu_dot = 0;
    gb.ppu_mode = 0;
    gb.window_line = 0;
    gb.stat_line = false;
    gb.lcd_off_cycles = 0;
}

namespace {

// The sprites of every line, kept while OAM and the sprite height stay as
// they were when the lists were built: most frames set OAM once, and the
// lines then only look their list up. Comparing with a copy of OAM catches
// every writer (the processor, DMA, cheats) without hooks.
struct SpriteLines {
    uint8_t oam[0xA0];
    int height; // 0: nothing built
    uint8_t count[144];
    bool sorted[144];
    PpuSprite list[144][10];
} sprite_lines;

// Lowest priority first: a larger x, then a larger OAM index.
void sort_sprites(PpuSprite *s, int count)
{
    for (int a = 1; a < count; a++) {
        PpuSprite t = s[a];
        int b = a;
        for (; b > 0 && (s[b - 1].x < t.x || (s[b - 1].x == t.x && s[b - 1].oam < t.oam)); b--)
            s[b] = s[b - 1];
        s[b] = t;
    }
}

// The first ten sprites in OAM order whose rows cover the line.
int select_sprites(int ly, int height, PpuSprite out[10])
{
    int count = 0;
    for (int i = 0; i < 40 && count < 10; i++) {
        const uint8_t *e = gb.oam + 4 * i;
        int top = e[0] - 16;
        if (ly >= top && ly < top + height)
            out[count++] = PpuSprite{e[0], e[1], e[2], e[3], (uint8_t)i};
    }
    return count;
}

void build_sprite_lines(int height)
{
    SpriteLines &c = sprite_lines;
    memcpy(c.oam, gb.oam, sizeof c.oam);
    c.height = height;
    memset(c.count, 0, sizeof c.count);
    memset(c.sorted, 0, sizeof c.sorted);
    for (int i = 0; i < 40; i++) {
        const uint8_t *e = gb.oam + 4 * i;
        int top = e[0] - 16, end = top + height;
        for (int ly = top < 0 ? 0 : top; ly < end && ly < 144; ly++)
            if (c.count[ly] < 10)
                c.list[ly][c.count[ly]++] = PpuSprite{e[0], e[1], e[2], e[3], (uint8_t)i};
    }
}

// The line's list, built or kept as the OAM copy tells.
int line_sprites(int ly, int height, const PpuSprite **list)
{
    SpriteLines &c = sprite_lines;
    if (c.height != height || memcmp(c.oam, gb.oam, sizeof c.oam) != 0)
        build_sprite_lines(height);
    if (!c.sorted[ly]) {
        sort_sprites(c.list[ly], c.count[ly]);
        c.sorted[ly] = true;
    }
    *list = c.list[ly];
    return c.count[ly];
}

} // namespace

int ppu_line_sprites(int ly, int height, PpuSprite out[10])
{
    if (ly < 0 || ly >= 144) {
        int count = select_sprites(ly, height, out);
        sort_sprites(out, count);
        return count;
    }
    const PpuSprite *list;
    const int count = line_sprites(ly, height, &list);
    memcpy(out, list, sizeof(PpuSprite) * count);
    return count;
}

namespace {

// Colour indexes of line columns [x, 160) from one map row, starting at
// map column `mx` (in pixels, wrapping at 256), with their records.
void fetch_span_records(uint8_t lcdc, const uint8_t *map_row, int row, int mx, int x, uint8_t *idx, PixelSource *src,
                        PpuInternRun &run)
{
    mx &= 255;
    while (x < 160) {
        const int tile = ppu_tile_offset(lcdc, map_row[mx >> 3]);
        const uint8_t *bytes = gb.vram + tile + 2 * row;
        const int col = mx & 7;
        // Byte k is column col + k (little-endian); all eight go in, and
        // those past this tile are overwritten by the next one or land in
        // the line's tail.
        const uint64_t pixels = (ppu_planes.lo[bytes[0]] | ppu_planes.hi[bytes[1]]) >> (8 * col);
        memcpy(idx + x, &pixels, 8);
        int count = 8 - col;
        if (count > 160 - x)
            count = 160 - x;
        for (int k = 0; k < count; k++)
            ppu_record_bg(src[x + k], run, tile, row, col + k);
        x += count;
        mx = (mx + count) & 255;
    }
}

// The fast line, without records, as bit-planes (see ppu_render.h) in three
// words: one lookup per plane turns eight pixels into eight shade bytes at
// the end.
struct LinePlanes {
    uint64_t lo[3], hi[3];
};

// The 21 tiles of a map row that a line can show, from tile column `col`
// on (wrapping at 32), in `words` words (1-3, the rest 0); the pixels past
// them are 0. `data` is row `row` of tile 0: 0x8000 for unsigned numbers,
// 0x9000 for signed ones.
template <typename Number>
__attribute__((always_inline)) inline void fetch_tiles(const uint8_t *map_row, int col, const uint8_t *data,
                                                       int words, LinePlanes &p)
{
    Number map[64];
    memcpy(map, map_row, 32);
    memcpy(map + 32, map_row, 32);
    const Number *m = map + col;
    // in registers: bytes stored one by one and read back as words would
    // wait for the stores
    auto fetch8 = [&](int first, int count, uint64_t &lo, uint64_t &hi) {
        uint64_t l = 0, h = 0;
#pragma GCC unroll 8
        for (int k = first; k < first + count; k++) {
            const uint8_t *b = data + m[k] * 16;
            l = l << 8 | b[0];
            h = h << 8 | b[1];
        }
        lo = l << (8 * (8 - count));
        hi = h << (8 * (8 - count));
    };
    fetch8(0, 8, p.lo[0], p.hi[0]);
    p.lo[1] = p.hi[1] = p.lo[2] = p.hi[2] = 0;
    if (words > 1)
        fetch8(8, 8, p.lo[1], p.hi[1]);
    if (words > 2)
        fetch8(16, 5, p.lo[2], p.hi[2]);
}

__attribute__((always_inline)) inline void fetch_map_row(uint8_t lcdc, const uint8_t *map_row, int col, int row,
                                                         int words, LinePlanes &p)
{
    if (lcdc & LCDC_TILE_DATA)
        fetch_tiles<uint8_t>(map_row, col, gb.vram + 2 * row, words, p);
    else
        fetch_tiles<int8_t>(map_row, col, gb.vram + 0x1000 + 2 * row, words, p);
}

// BGP's selects, kept while BGP stays as it was.
struct PaletteCache {
    int value = -1;
    PpuPaletteBits bits;
} bgp_cache;

inline const PpuPaletteBits &bgp_bits(uint8_t bgp)
{
    if (bgp_cache.value != bgp) {
        bgp_cache.value = bgp;
        bgp_cache.bits = ppu_palette_bits(bgp);
    }
    return bgp_cache.bits;
}

void render_line_fast(int ly, int window_line, bool window, uint8_t *out)
{
    const uint8_t lcdc = gb.io[IO_LCDC];
    LinePlanes bg = {};
    if (lcdc & LCDC_BG_ON) {
        const uint8_t *map = gb.vram + ((lcdc & LCDC_BG_MAP) ? 0x1C00 : 0x1800);
        const int by = (gb.io[IO_SCY] + ly) & 255, scx = gb.io[IO_SCX];
        fetch_map_row(lcdc, map + (by >> 3) * 32, scx >> 3, by & 7, 3, bg);
        ppu_planes_skip<3>(bg.lo, scx & 7);
        ppu_planes_skip<3>(bg.hi, scx & 7);
        if (window) {
            // the window's pixel i is screen pixel origin + i
            const int origin = gb.io[IO_WX] - 7;
            map = gb.vram + ((lcdc & LCDC_WIN_MAP) ? 0x1C00 : 0x1800);
            LinePlanes win;
            const int words = origin <= 0 ? 3 : (160 - origin + 63) >> 6;
            fetch_map_row(lcdc, map + ((window_line >> 3) & 31) * 32, 0, window_line & 7, words, win);
            if (origin < 0) {
                ppu_planes_skip<3>(win.lo, -origin);
                ppu_planes_skip<3>(win.hi, -origin);
            } else {
                ppu_planes_delay<3>(win.lo, origin);
                ppu_planes_delay<3>(win.hi, origin);
            }
            const int first = origin < 0 ? 0 : origin;
            for (int w = 0; w < 3; w++) {
                const int from = first - 64 * w; // the window's first column in this word
                const uint64_t keep = from <= 0 ? 0 : from >= 64 ? ~0ull : ~(~0ull >> from);
                bg.lo[w] = (bg.lo[w] & keep) | win.lo[w];
                bg.hi[w] = (bg.hi[w] & keep) | win.hi[w];
            }
        }
    }

    // word by word, each in registers from planes to shades: copying the
    // words around as arrays makes wide loads wait for narrow stores
    const uint8_t bgp = gb.io[IO_BGP];
    if (bgp == 0xE4) {
        // the usual palette: each index is its own shade
#pragma GCC unroll 3
        for (int w = 0; w < 3; w++)
            ppu_expand_shades(bg.lo[w], bg.hi[w], w < 2 ? 8 : 4, out + 64 * w);
    } else {
        const PpuPaletteBits &select = bgp_bits(bgp);
#pragma GCC unroll 3
        for (int w = 0; w < 3; w++)
            ppu_expand_shades(ppu_shade_plane(select, 0, bg.lo[w], bg.hi[w]),
                              ppu_shade_plane(select, 1, bg.lo[w], bg.hi[w]), w < 2 ? 8 : 4, out + 64 * w);
    }

    if (lcdc & LCDC_OBJ_ON) {
        const int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        const PpuSprite *sprites;
        const int count = line_sprites(ly, height, &sprites);
        if (count) {
            const uint64_t opaque[5] = {0, bg.lo[0] | bg.hi[0], bg.lo[1] | bg.hi[1], bg.lo[2] | bg.hi[2], 0};
            for (int i = 0; i < count; i++)
                ppu_draw_sprite_row<160>(sprites[i], ly, height, sprites[i].x - 8, opaque, out, 0, 160);
        }
    }
}

// Shades of eight colour indexes at once: each byte's two bits pick one of
// the palette's four shades (0-3), so no product carries into the next byte.
inline uint64_t shade8(uint64_t indexes, const uint64_t shade[4])
{
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t lo = indexes & ones, hi = (indexes >> 1) & ones;
    return ((lo | hi) ^ ones) * shade[0] + (lo & ~hi) * shade[1] + (hi & ~lo) * shade[2] + (lo & hi) * shade[3];
}

// The line with a record of every pixel's source, for the mods layer and
// the dump: one pixel at a time where records are written.
void render_line_records(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    // room for a tile's eight columns past the last
    alignas(8) uint8_t idx[160 + 8];
    const uint8_t lcdc = gb.io[IO_LCDC];
    ppu_reset_records(src, 160);
    if (!(lcdc & LCDC_BG_ON))
        memset(idx, 0, 160);

    if (lcdc & LCDC_BG_ON) {
        PpuInternRun run;
        const uint8_t *map = gb.vram + ((lcdc & LCDC_BG_MAP) ? 0x1C00 : 0x1800);
        int by = (gb.io[IO_SCY] + ly) & 255;
        fetch_span_records(lcdc, map + (by >> 3) * 32, by & 7, gb.io[IO_SCX], 0, idx, src, run);
        if (window) {
            int origin = gb.io[IO_WX] - 7;
            map = gb.vram + ((lcdc & LCDC_WIN_MAP) ? 0x1C00 : 0x1800);
            int first = origin < 0 ? 0 : origin;
            fetch_span_records(lcdc, map + ((window_line >> 3) & 31) * 32, window_line & 7, first - origin, first, idx,
                               src, run);
        }
    }

    const uint8_t bgp = gb.io[IO_BGP];
    const uint64_t shade[4] = {bgp & 3u, (bgp >> 2) & 3u, (bgp >> 4) & 3u, (uint64_t)(bgp >> 6)};
    for (int x = 0; x < 160; x += 8) {
        uint64_t v;
        memcpy(&v, idx + x, 8);
        v = shade8(v, shade);
        memcpy(out + x, &v, 8);
    }
    for (int x = 0; x < 160; x++) {
        src[x].bg_index = idx[x];
        src[x].bg_shade = out[x];
    }

    if (lcdc & LCDC_OBJ_ON) {
        int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        const PpuSprite *sprites;
        int count = line_sprites(ly, height, &sprites);
        for (int i = 0; i < count; i++)
            ppu_draw_sprite<true>(sprites[i], ly, height, sprites[i].x - 8, 160, idx, out, src, 0, 160);
    }
}

} // namespace

void ppu_render_line(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    if (src)
        render_line_records(ly, window_line, window, out, src);
    else
        render_line_fast(ly, window_line, window, out);
}

// The picture is part of the state: a frame while the LCD is off shows what
// was left, and rewind shows a state's own picture.
size_t ppu_state_save(uint8_t *out)
{
    StateOut o{out, 0};
    o.put(ppu_shades, sizeof ppu_shades);
    o.put(ppu_wide, sizeof ppu_wide);
    o.put(&screen_gen, sizeof screen_gen);
    o.put(map_gen, sizeof map_gen);
    const uint8_t flags = (uint8_t)(wide_has_content | hud_window << 1 | ppu_state.vblank_since_on << 2);
    o.put(&flags, 1);
    return o.n;
}

bool ppu_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != ppu_state_save(nullptr))
        return false;
    if (apply) {
        StateIn i{in, 0};
        i.get(ppu_shades, sizeof ppu_shades);
        i.get(ppu_wide, sizeof ppu_wide);
        i.get(&screen_gen, sizeof screen_gen);
        i.get(map_gen, sizeof map_gen);
        uint8_t flags;
        i.get(&flags, 1);
        wide_has_content = flags & 1;
        hud_window = flags & 2;
        ppu_state.vblank_since_on = flags & 4;
    }
    return true;
}
