// Picture processor: mode timing, STAT and the two display interrupts, LCD
// on/off, and whole-line rendering at the end of each line's mode 3.
#include "ppu.h"

#include <cstdlib>
#include <cstring>

#include "game/wide_profile.h"
#include "mods/tiles.h"
#include "ppu_render.h"

uint8_t ppu_shades[144][160];
uint8_t ppu_wide[144][WIDE_W];
uint32_t screen_gen = 1;
uint32_t map_gen[0x800];
bool wide_has_content;
bool hud_window;

PpuState ppu_state = {-1};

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

void ppu_set_mode(int mode)
{
    gb.ppu_mode = mode;
    gb.io[IO_STAT] = (uint8_t)((gb.io[IO_STAT] & ~3) | mode);
}

bool ppu_lcd_on()
{
    return gb.io[IO_LCDC] & LCDC_LCD_ON;
}

void ppu_end_of_draw()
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
    platform_frame();
    tile_intern_reset();
}

// Runs every transition that is due, in order.
void ppu_advance()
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
        ppu_update_stat();
    }
    ppu_update_stat();
}

} // namespace

namespace {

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
        if (gb.ppu_dot < mode_due[gb.ppu_mode & 3]) {
            update_stat();
            return;
        }
        ppu_advance();
        return;
    }
    gb.lcd_off_cycles += n;
    if (gb.lcd_off_cycles >= CYCLES_PER_FRAME) {
        gb.lcd_off_cycles -= CYCLES_PER_FRAME;
        platform_frame();
        tile_intern_reset();
    }
}

void ppu_lcdc_write(uint8_t v)
{
    uint8_t old = gb.io[IO_LCDC];
    gb.io[IO_LCDC] = v;
    if ((old & LCDC_LCD_ON) && !(v & LCDC_LCD_ON)) {
        screen_gen++;
        ppu_set_mode(MODE_HBLANK);
        gb.io[IO_LY] = 0;
        gb.ppu_dot = 0;
        gb.lcd_off_cycles = 0;
        memset(ppu_shades, 0, sizeof ppu_shades);
    } else if (!(old & LCDC_LCD_ON) && (v & LCDC_LCD_ON)) {
        gb.io[IO_LY] = 0;
        gb.ppu_dot = 0;
        gb.window_line = 0;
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
    ppu_state = PpuState{-1};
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

} // namespace

int ppu_line_sprites(int ly, int height, PpuSprite out[10])
{
    if (ly < 0 || ly >= 144) {
        int count = select_sprites(ly, height, out);
        sort_sprites(out, count);
        return count;
    }
    SpriteLines &c = sprite_lines;
    if (c.height != height || memcmp(c.oam, gb.oam, sizeof c.oam) != 0)
        build_sprite_lines(height);
    if (!c.sorted[ly]) {
        sort_sprites(c.list[ly], c.count[ly]);
        c.sorted[ly] = true;
    }
    memcpy(out, c.list[ly], sizeof(PpuSprite) * c.count[ly]);
    return c.count[ly];
}

namespace {

// For each byte of a tile row, its eight pixels' plane bits as bytes, column
// 0 (bit 7) first: the low plane as 0/1, the high plane as 0/2. A row's
// colour indexes are then one OR of two table entries.
struct PlaneTables {
    uint64_t lo[256], hi[256];
    constexpr PlaneTables() : lo(), hi()
    {
        for (int v = 0; v < 256; v++)
            for (int col = 0; col < 8; col++)
                if (v & (0x80 >> col)) {
                    lo[v] |= (uint64_t)1 << (8 * col);
                    hi[v] |= (uint64_t)2 << (8 * col);
                }
    }
};
constexpr PlaneTables planes;

// Colour indexes of line columns [x, 160) from one map row, starting at
// map column `mx` (in pixels, wrapping at 256): a tile's two bytes are read
// once for its eight pixels.
template <bool Rec>
void ppu_fetch_span(uint8_t lcdc, const uint8_t *map_row, int row, int mx, int x, uint8_t *idx, PixelSource *src,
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
        const uint64_t pixels = (planes.lo[bytes[0]] | planes.hi[bytes[1]]) >> (8 * col);
        memcpy(idx + x, &pixels, 8);
        int count = 8 - col;
        if (count > 160 - x)
            count = 160 - x;
        if (Rec)
            for (int k = 0; k < count; k++)
                ppu_record_bg(src[x + k], run, tile, row, col + k);
        x += count;
        mx = (mx + count) & 255;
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

// ppu_draw_sprite for a sprite wholly on the line, without records: its
// eight pixels at once. `idx` and `out` point at its left column.
void draw_sprite8(const PpuSprite &s, int ly, int height, const uint8_t *idx, uint8_t *out)
{
    const uint64_t ones = 0x0101010101010101ull;
    int row = ly - (s.y - 16);
    if (s.attr & OAM_YFLIP)
        row = height - 1 - row;
    const int tile = (height == 16 ? s.tile & 0xFE : s.tile) + (row > 7);
    const uint8_t *bytes = gb.vram + tile * 16 + 2 * (row & 7);
    uint64_t pixels = planes.lo[bytes[0]] | planes.hi[bytes[1]]; // byte k: column k
    if (s.attr & OAM_XFLIP)
        pixels = __builtin_bswap64(pixels);
    uint64_t shown = (pixels | (pixels >> 1)) & ones; // colour 0 is transparent
    if (s.attr & OAM_BEHIND) {
        uint64_t bg;
        memcpy(&bg, idx, 8);
        shown &= ~((bg | (bg >> 1)) & ones);
    }
    const uint8_t palette = gb.io[(s.attr & OAM_OBP1) ? IO_OBP1 : IO_OBP0];
    const uint64_t shade[4] = {palette & 3u, (palette >> 2) & 3u, (palette >> 4) & 3u, (uint64_t)(palette >> 6)};
    const uint64_t mask = shown * 0xFF;
    uint64_t line;
    memcpy(&line, out, 8);
    line = (line & ~mask) | (shade8(pixels, shade) & mask);
    memcpy(out, &line, 8);
}

template <bool Rec>
void ppu_render_line_impl(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    // room for a tile's eight columns past the last
    alignas(8) uint8_t line[160 + 8];
    uint8_t *const idx = line;
    const uint8_t lcdc = gb.io[IO_LCDC];
    if (Rec)
        ppu_reset_records(src, 160);
    if (!(lcdc & LCDC_BG_ON))
        memset(idx, 0, 160);

    if (lcdc & LCDC_BG_ON) {
        PpuInternRun run;
        const uint8_t *map = gb.vram + ((lcdc & LCDC_BG_MAP) ? 0x1C00 : 0x1800);
        int by = (gb.io[IO_SCY] + ly) & 255;
        ppu_fetch_span<Rec>(lcdc, map + (by >> 3) * 32, by & 7, gb.io[IO_SCX], 0, idx, src, run);
        if (window) {
            int origin = gb.io[IO_WX] - 7;
            map = gb.vram + ((lcdc & LCDC_WIN_MAP) ? 0x1C00 : 0x1800);
            int first = origin < 0 ? 0 : origin;
            ppu_fetch_span<Rec>(lcdc, map + ((window_line >> 3) & 31) * 32, window_line & 7, first - origin, first,
                                idx, src, run);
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
    if (Rec)
        for (int x = 0; x < 160; x++) {
            src[x].bg_index = idx[x];
            src[x].bg_shade = out[x];
        }

    if (lcdc & LCDC_OBJ_ON) {
        int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        PpuSprite sprites[10];
        int count = ppu_line_sprites(ly, height, sprites);
        for (int i = 0; i < count; i++) {
            const int left = sprites[i].x - 8;
            if (!Rec && left >= 0 && left <= 160 - 8)
                draw_sprite8(sprites[i], ly, height, idx + left, out + left);
            else
                ppu_draw_sprite<Rec>(sprites[i], ly, height, left, 160, idx, out, src, 0, 160);
        }
    }
}

} // namespace

void ppu_render_line(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    if (src)
        ppu_render_line_impl<true>(ly, window_line, window, out, src);
    else
        ppu_render_line_impl<false>(ly, window_line, window, out, nullptr);
}
