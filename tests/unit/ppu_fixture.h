// A blank machine for picture-processor tests, with helpers to lay out tiles,
// maps and sprites and to read rendered lines as strings of shade digits.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gb.h"
#include "mods/tiles.h"
#include "ppu/ppu.h"

class PpuFixture : public ::testing::Test {
protected:
    // LCD on, background from the 0x8000 tile area, sprites on.
    static constexpr uint8_t LCDC_ON = 0x93;

    void SetUp() override
    {
        saved_opt_ = opt;
        reset();
    }

    void TearDown() override { opt = saved_opt_; }

    // Blank memory and registers, headless, LCD just switched on.
    static void reset()
    {
        opt = Options{};
        opt.headless = true;
        memset(gb.vram, 0, sizeof gb.vram);
        memset(gb.oam, 0, sizeof gb.oam);
        memset(gb.io, 0, sizeof gb.io);
        ppu_reset();
        gb.io[IO_BGP] = 0xE4;  // index i shows shade i
        gb.io[IO_OBP0] = 0xE4;
        gb.io[IO_OBP1] = 0x1B; // reversed
        ppu_lcdc_write(LCDC_ON);
        gb.io[IO_IF] = 0;
    }

    // A tile at a VRAM offset from rows of eight colour-index digits; a single
    // row is repeated over the whole tile.
    static void tile_at(int vram_offset, std::initializer_list<const char *> rows)
    {
        for (int r = 0; r < 8; r++) {
            const char *row = rows.size() == 1 ? *rows.begin() : rows.begin()[r];
            uint8_t lo = 0, hi = 0;
            for (int c = 0; c < 8; c++) {
                int v = row[c] - '0';
                lo |= (uint8_t)((v & 1) << (7 - c));
                hi |= (uint8_t)(((v >> 1) & 1) << (7 - c));
            }
            gb.vram[vram_offset + 2 * r] = lo;
            gb.vram[vram_offset + 2 * r + 1] = hi;
        }
    }
    // Tile n of the 0x8000 area.
    static void tile(int n, std::initializer_list<const char *> rows) { tile_at(16 * n, rows); }
    static void solid(int n, int colour)
    {
        std::string row(8, (char)('0' + colour));
        tile(n, {row.c_str()});
    }

    // Tile-map entry in the map at 0x9800 (second = false) or 0x9C00.
    static void map(bool second, int col, int row, uint8_t t)
    {
        gb.vram[(second ? 0x1C00 : 0x1800) + row * 32 + col] = t;
    }

    static void sprite(int i, int y, int x, int t, int attr = 0)
    {
        uint8_t *e = gb.oam + 4 * i;
        e[0] = (uint8_t)y;
        e[1] = (uint8_t)x;
        e[2] = (uint8_t)t;
        e[3] = (uint8_t)attr;
    }

    static std::string digits(const uint8_t *row, int n)
    {
        std::string s(n, '?');
        for (int i = 0; i < n; i++)
            s[i] = (char)('0' + row[i]);
        return s;
    }

    static std::string render(int ly, int window_line = 0, bool window = false, PixelSource *src = nullptr)
    {
        uint8_t out[160];
        ppu_render_line(ly, window_line, window, out, src);
        return digits(out, 160);
    }

    static std::string render_wide(int ly, int window_line = 0, bool window = false, PixelSource *src = nullptr)
    {
        uint8_t out[WIDE_W];
        ppu_render_line_wide(ly, window_line, window, out, src);
        return digits(out, WIDE_W);
    }

    static void run(int dots)
    {
        for (; dots > 0; dots -= 4)
            ppu_tick(dots < 4 ? dots : 4);
    }

private:
    Options saved_opt_;
};

// Fills VRAM and OAM with a fixed pseudo-random pattern: a busy scene with
// background, window and sprites of every attribute.
inline void ppu_random_scene(uint32_t seed)
{
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (uint8_t)(seed >> 16);
    };
    for (int i = 0; i < 0x2000; i++)
        gb.vram[i] = next();
    for (int i = 0; i < 0xA0; i++)
        gb.oam[i] = next();
}
