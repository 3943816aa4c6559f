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

int ppu_line_sprites(int ly, int height, PpuSprite out[10])
{
    int count = 0;
    for (int i = 0; i < 40 && count < 10; i++) {
        const uint8_t *e = gb.oam + 4 * i;
        int top = e[0] - 16;
        if (ly >= top && ly < top + height)
            out[count++] = PpuSprite{e[0], e[1], e[2], e[3], (uint8_t)i};
    }
    for (int a = 0; a < count; a++) {
        int best = a;
        for (int b = a + 1; b < count; b++)
            if (out[b].x > out[best].x || (out[b].x == out[best].x && out[b].oam > out[best].oam))
                best = b;
        PpuSprite t = out[a];
        out[a] = out[best];
        out[best] = t;
    }
    return count;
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
        const uint64_t pixels = planes.lo[bytes[0]] | planes.hi[bytes[1]];
        const int col = mx & 7;
        int count = 8 - col;
        if (count > 160 - x)
            count = 160 - x;
        uint8_t row8[8];
        memcpy(row8, &pixels, 8); // little-endian: byte k is column k
        memcpy(idx + x, row8 + col, (size_t)count);
        if (Rec)
            for (int k = 0; k < count; k++)
                ppu_record_bg(src[x + k], run, tile, row, col + k);
        x += count;
        mx = (mx + count) & 255;
    }
}

template <bool Rec>
void ppu_render_line_impl(int ly, int window_line, bool window, uint8_t *out, PixelSource *src)
{
    uint8_t idx[160] = {};
    const uint8_t lcdc = gb.io[IO_LCDC];
    if (Rec)
        ppu_reset_records(src, 160);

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
    const uint8_t shade_of[4] = {(uint8_t)(bgp & 3), (uint8_t)((bgp >> 2) & 3), (uint8_t)((bgp >> 4) & 3),
                                 (uint8_t)(bgp >> 6)};
    for (int x = 0; x < 160; x++) {
        out[x] = shade_of[idx[x]];
        if (Rec) {
            src[x].bg_index = idx[x];
            src[x].bg_shade = out[x];
        }
    }

    if (lcdc & LCDC_OBJ_ON) {
        int height = (lcdc & LCDC_OBJ_TALL) ? 16 : 8;
        PpuSprite sprites[10];
        int count = ppu_line_sprites(ly, height, sprites);
        for (int i = 0; i < count; i++)
            ppu_draw_sprite<Rec>(sprites[i], ly, height, sprites[i].x - 8, 160, idx, out, src, 0, 160);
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
