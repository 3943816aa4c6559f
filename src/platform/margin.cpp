// Margin fill of the 16:9 views: a blurred, darkened copy of the picture,
// stretched over the whole width, in the bands the picture leaves free.
#include <cmath>

#include "platform/host.h"

namespace {

// Fills the side bands with a dim, smooth version of the picture between them. margin_fill
// averages the picture in 8x8 cells and precomputes the horizontal sample positions, both into the
// shared record m, before blend interpolates between four cells for each band pixel. The picture's
// own columns are read but not written.
constexpr int MAX_COLS = 32; // 256 / 8
constexpr int MAX_ROWS = 28; // 224 / 8
constexpr int MAX_W = 400;

struct Sample {
    int i0, i1;
    double weight; // of cell i1
};

struct Margin {
    double cell[MAX_ROWS][MAX_COLS][3]; // mean red, green, blue
    Sample col[MAX_W];
} m;

// Output position p of `size` over `cells` cells, centres aligned.
Sample sample_at(int p, int cells, int size)
{
    // With 20 cells over 256 columns, p = 128 gives about 9.54: cells 9 and 10, the latter
    // weighted 0.54. Positions before the first centre use cell 0 alone.
    const double f = (p + 0.5) * cells / size - 0.5;
    if (f < 0)
        return {0, 0, 0.0};
    const int i = (int)std::floor(f);
    // Past the last centre both indices name the last cell, which keeps the lookup in range.
    return {i, i + 1 < cells ? i + 1 : cells - 1, f - i};
}

void average_cells(const uint32_t *image, int wo, int x0, int cols, int rows)
{
    for (int cy = 0; cy < rows; cy++)
        for (int cx = 0; cx < cols; cx++) {
            unsigned sum[3] = {0, 0, 0};
            for (int y = cy * 8; y < cy * 8 + 8; y++)
                for (int x = x0 + cx * 8; x < x0 + cx * 8 + 8; x++) {
                    const uint32_t c = image[y * wo + x];
                    sum[0] += (c >> 16) & 0xFF;
                    sum[1] += (c >> 8) & 0xFF;
                    sum[2] += c & 0xFF;
                }
            for (int k = 0; k < 3; k++)
                m.cell[cy][cx][k] = sum[k] * (1.0 / 64);
        }
}

uint32_t blend(Sample sy, Sample sx)
{
    uint32_t out = 0xFF000000;
    for (int k = 0; k < 3; k++) {
        const double top = m.cell[sy.i0][sx.i0][k] * (1 - sx.weight) + m.cell[sy.i0][sx.i1][k] * sx.weight;
        const double bottom = m.cell[sy.i1][sx.i0][k] * (1 - sx.weight) + m.cell[sy.i1][sx.i1][k] * sx.weight;
        const double v = (top * (1 - sy.weight) + bottom * sy.weight) * 0.45;
        // The factor 0.45 takes 255 to 114, so a channel stays within its 8 bits; red lands at bit
        // 16.
        out |= (uint32_t)v << (16 - 8 * k);
    }
    return out;
}

} // namespace

void margin_fill(uint32_t *image, int wo, int wp, int h)
{
    const int cols = wp / 8, rows = h / 8;
    const int x0 = (wo - wp) / 2;
    // Sizes without a whole cell or beyond the fixed arrays leave the image unchanged.
    if (cols < 1 || rows < 1 || cols > MAX_COLS || rows > MAX_ROWS || wo > MAX_W)
        return;
    average_cells(image, wo, x0, cols, rows);
    for (int x = 0; x < wo; x++)
        m.col[x] = sample_at(x, cols, wo);
    for (int y = 0; y < h; y++) {
        const Sample sy = sample_at(y, rows, h);
        uint32_t *row = image + y * wo;
        for (int x = 0; x < x0; x++)
            row[x] = blend(sy, m.col[x]);
        for (int x = x0 + wp; x < wo; x++)
            row[x] = blend(sy, m.col[x]);
    }
}
