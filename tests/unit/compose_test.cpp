// Frame composition of the three views from shades filled in directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gb.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"

namespace {

// Fills the emulator's global shade arrays and options, composes a frame and checks its pixels
// against palette colours or an independent calculation of the margins. The fixture restores the
// options and clears the wide-content flag around each test, while the shades and the Super Game
// Boy state carry over, so tests set or reset what they depend on. compose() is the common path:
// it sets view and mode, calls compose_frame and copies the result into an Image.
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)(y * w + x)]; }
};

class ComposeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = opt;
        opt = Options{};
        wide_has_content = false;
    }
    void TearDown() override
    {
        opt = saved_;
        wide_has_content = false;
    }

    static Image compose(int view, bool sgb = false)
    {
        opt.view = view;
        opt.sgb = sgb;
        Image img;
        const uint32_t *p = compose_frame(&img.w, &img.h, 1);
        // The pixels are copied out so that a test can hold two compositions at once, whatever the
        // next call does with the returned memory.
        img.px.assign(p, p + img.w * img.h);
        return img;
    }

    // Columns and rows of varied shades, so that misplaced copies show.
    static void fill_shades(int seed)
    {
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < 160; x++)
                ppu_shades[y][x] = (uint8_t)(((x / 8) * 3 + (y / 8) + seed + (x * y) % 5) & 3);
    }

    Options saved_{};
};

class ComposeOriginal : public ComposeTest {};
class ComposeFrame : public ComposeTest {};
class ComposeWide : public ComposeTest {};
class ViewSizes : public ComposeTest {};

int channel(uint32_t c, int k)
{
    // k runs 0, 1, 2 for red, green, blue, with shifts of 16, 8 and 0: channel 1 of 0xFFE0F8D0 is
    // 0xF8.
    return (int)((c >> (16 - 8 * k)) & 0xFF);
}

// The margin fill written out directly from its definition, as an oracle.
uint32_t reference_fill(const Image &img, int x0, int wp, int x, int y)
{
    const int cols = wp / 8, rows = img.h / 8;
    // Averages one channel over an 8 x 8 cell of the picture. Cells start at column x0, so the
    // margins are never read and a composed frame can serve as its own source.
    auto cell = [&](int cy, int cx, int k) {
        double sum = 0;
        for (int yy = 0; yy < 8; yy++)
            for (int xx = 0; xx < 8; xx++)
                sum += channel(img.at(x0 + cx * 8 + xx, cy * 8 + yy), k);
        return sum / 64;
    };
    // Splits a cell position into two neighbouring cells and the weight of the second, clamped at
    // both ends. With 20 cells over 256 columns, x = 0 gives about -0.46 and becomes cell 0, while
    // x = 255 gives about 19.46 and uses cell 19 twice.
    auto split = [](double f, int n, int *i0, int *i1) {
        if (f < 0)
            f = 0;
        *i0 = (int)std::floor(f);
        *i1 = std::min(*i0 + 1, n - 1);
        return f - *i0;
    };
    int cx0, cx1, cy0, cy1;
    // The picture is stretched over the whole framed width, margins included. The halves line up
    // pixel centres with cell centres.
    const double wx = split((x + 0.5) * cols / img.w - 0.5, cols, &cx0, &cx1);
    const double wy = split((y + 0.5) * rows / img.h - 0.5, rows, &cy0, &cy1);
    uint32_t out = 0xFF000000;
    for (int k = 0; k < 3; k++) {
        const double top = cell(cy0, cx0, k) * (1 - wx) + cell(cy0, cx1, k) * wx;
        const double bottom = cell(cy1, cx0, k) * (1 - wx) + cell(cy1, cx1, k) * wx;
        // The cast truncates after blending and darkening. Rounding, or truncating earlier, could
        // differ by one and break the exact comparison.
        out |= (uint32_t)((top * (1 - wy) + bottom * wy) * 0.45) << (16 - 8 * k);
    }
    return out;
}

} // namespace

TEST_F(ComposeOriginal, EveryShadeThroughTheDmgPalette)
{
    EXPECT_EQ(dmg_palette[0], 0xFFE0F8D0u);
    EXPECT_EQ(dmg_palette[1], 0xFF88C070u);
    EXPECT_EQ(dmg_palette[2], 0xFF346856u);
    EXPECT_EQ(dmg_palette[3], 0xFF081820u);
    fill_shades(1);
    Image img = compose(VIEW_ORIGINAL);
    ASSERT_EQ(img.w, 160);
    ASSERT_EQ(img.h, 144);
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            ASSERT_EQ(img.at(x, y), dmg_palette[ppu_shades[y][x]]) << x << "," << y;
}

TEST_F(ViewSizes, ComposedSizeFollowsViewAndMode)
{
    struct Case {
        int view;
        bool sgb;
        int w, h;
    };
    // The wide view keeps 256 x 144 in Super Game Boy mode, without the border, while the other
    // two views grow to 224 rows.
    const Case cases[] = {
        {VIEW_ORIGINAL, false, 160, 144}, {VIEW_FRAME, false, 256, 144}, {VIEW_WIDE, false, 256, 144},
        {VIEW_ORIGINAL, true, 256, 224},  {VIEW_FRAME, true, 400, 224},  {VIEW_WIDE, true, 256, 144},
    };
    for (const Case &c : cases) {
        Image img = compose(c.view, c.sgb);
        EXPECT_EQ(img.w, c.w) << "view " << c.view << " sgb " << c.sgb;
        EXPECT_EQ(img.h, c.h) << "view " << c.view << " sgb " << c.sgb;
    }
}

TEST_F(ComposeFrame, CentreIsTheOriginalViewAndMarginsAreDarkened)
{
    struct Case {
        bool sgb;
        int w, h, x0; // framed size, first column of the picture
    };
    // The Super Game Boy's 256 x 224 screen sits at column 72 of 400.
    const Case cases[] = {{false, 256, 144, 48}, {true, 400, 224, 72}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sgb " << c.sgb);
        // Clears palettes and masks an earlier test may have left, since they would change the
        // colours.
        sgb_reset();
        fill_shades(2);
        Image orig = compose(VIEW_ORIGINAL, c.sgb);
        Image framed = compose(VIEW_FRAME, c.sgb);
        ASSERT_EQ(framed.w, c.w);
        ASSERT_EQ(framed.h, c.h);
        int brightest[3] = {0, 0, 0};
        // Blending cells cannot exceed the brightest pixel of a channel, so 0.45 times that value
        // is an upper limit for the margins. This holds without knowing how the blur works; the
        // next test checks exact values.
        for (uint32_t px : orig.px)
            for (int k = 0; k < 3; k++)
                brightest[k] = std::max(brightest[k], channel(px, k));
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                const uint32_t px = framed.at(x, y);
                if (x >= c.x0 && x < c.x0 + orig.w) {
                    ASSERT_EQ(px, orig.at(x - c.x0, y)) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(px >> 24, 0xFFu);
                for (int k = 0; k < 3; k++)
                    ASSERT_LE(channel(px, k), (int)(brightest[k] * 0.45)) << x << "," << y;
            }
    }
    sgb_reset();
}

TEST_F(ComposeFrame, MarginsFollowTheBlurredStretchedPicture)
{
    struct Case {
        const char *name;
        int seed;
        bool sgb;
    };
    // Irregular shades everywhere, and the plain picture inside the blank
    // Super Game Boy screen (32 x 28 cells, 72 columns of margin).
    const Case cases[] = {{"plain", 3, false}, {"plain", 0, false}, {"sgb", 1, true}};
    for (const Case &c : cases) {
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < 160; x++)
                ppu_shades[y][x] = (uint8_t)((x * 7 + y * 13 + (x ^ y) + c.seed) % 4);
        Image framed = compose(VIEW_FRAME, c.sgb);
        // The margins are equal, so x0 is (256 - 160) / 2 = 48 for the plain picture and (400 -
        // 256) / 2 = 72 for the Super Game Boy screen.
        const int wp = c.sgb ? 256 : 160, x0 = (framed.w - wp) / 2;
        for (int y = 0; y < framed.h; y++)
            for (int x = 0; x < framed.w; x++) {
                if (x >= x0 && x < x0 + wp)
                    continue;
                ASSERT_EQ(framed.at(x, y), reference_fill(framed, x0, wp, x, y))
                    << c.name << " seed " << c.seed << " at " << x << "," << y;
            }
    }
}

TEST_F(ComposeFrame, UniformPictureGivesFlatMargins)
{
    memset(ppu_shades, 0, sizeof ppu_shades);
    Image framed = compose(VIEW_FRAME);
    // 0xE0F8D0 * 0.45, truncated per channel
    const uint32_t expect = 0xFF000000u | 100u << 16 | 111u << 8 | 93u;
    // The columns are the outer edges of both margins and the ones touching the picture, 47 on the
    // left and 208 on the right.
    for (int y = 0; y < 144; y++)
        for (int x : {0, 1, 47, 208, 254, 255})
            ASSERT_EQ(framed.at(x, y), expect) << x << "," << y;
}

TEST_F(ComposeFrame, DarkLeftHalfDarkensTheLeftMargin)
{
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            ppu_shades[y][x] = x < 80 ? 3 : 0;
    Image framed = compose(VIEW_FRAME);
    for (int y = 0; y < 144; y += 17) {
        // At the outermost columns the blend is clamped to the first or last cell, so the other
        // half has no influence. The dark shade 0x081820 gives 3, 10 and 14 per channel.
        EXPECT_EQ(framed.at(0, y), 0xFF000000u | (8 * 45 / 100) << 16 | (0x18 * 45 / 100) << 8 | (0x20 * 45 / 100));
        EXPECT_EQ(framed.at(255, y), 0xFF000000u | 100u << 16 | 111u << 8 | 93u);
    }
}

TEST_F(ComposeWide, ContentShowsTheWideLinesUnchanged)
{
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            ppu_wide[y][x] = (uint8_t)((x * 5 + y * 3 + x / 16) & 3);
    // Under the Super Game Boy the extra columns take the edge cells' palettes.
    sgb_reset();
    // Gives the two edge cells of row 3 palettes of their own, so that a wrong cell shows in the
    // extra columns.
    sgb_state.attr[3][0] = 1;
    sgb_state.attr[3][19] = 2;
    for (bool sgb : {false, true}) {
        wide_has_content = true;
        Image img = compose(VIEW_WIDE, sgb);
        ASSERT_EQ(img.w, 256);
        ASSERT_EQ(img.h, 144);
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < WIDE_W; x++) {
                // The screen starts 6 cells into the wide line. Columns 0 to 47 clamp to cell 0
                // and columns 208 to 255 to cell 19.
                const int cx = std::clamp(x / 8 - 6, 0, 19);
                const uint32_t want = sgb ? sgb_pixel_color(cx, y / 8, ppu_wide[y][x]) : dmg_palette[ppu_wide[y][x]];
                ASSERT_EQ(img.at(x, y), want) << "sgb " << sgb << " " << x << "," << y;
            }
        EXPECT_TRUE(wide_has_content) << "the host clears it after presenting, not the composition";
    }
}

TEST_F(ComposeWide, FreezeFromAnotherViewFillsTheBandsFromTheFrozenCentre)
{
    // Frozen in the original view, shown in the wide view while the live
    // frame has wide content: the frozen copy has nothing beyond the screen.
    sgb_reset();
    fill_shades(1);
    opt.sgb = true;
    opt.view = VIEW_ORIGINAL;
    sgb_frame();
    // The mask is set between two calls of sgb_frame, so a frame has passed unmasked before the
    // freeze takes effect in the original view.
    sgb_state.mask_mode = 1;
    sgb_frame();
    const Image normal = compose(VIEW_ORIGINAL, true);
    // The live wide lines get one uniform shade after the freeze, so any of them leaking into the
    // frozen picture would show.
    memset(ppu_wide, 3, sizeof ppu_wide);
    wide_has_content = true;
    const Image wide = compose(VIEW_WIDE, true);
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++) {
            // The original view has the picture at column 48, row 40 of 256 x 224, since (224 -
            // 144) / 2 = 40. The wide view has the same column but no rows above, hence y + 40
            // alone.
            const uint32_t want = x >= 48 && x < 208 ? normal.at(x, y + 40) : reference_fill(wide, 48, 160, x, y);
            ASSERT_EQ(wide.at(x, y), want) << x << "," << y;
        }
    // Frozen in the wide view itself, the copy keeps its own bands.
    sgb_reset();
    opt.view = VIEW_WIDE;
    sgb_frame();
    sgb_state.mask_mode = 1;
    sgb_frame();
    // The wide lines still hold shade 3 everywhere, so the corner must have that colour undimmed
    // instead of a margin fill.
    EXPECT_EQ(compose(VIEW_WIDE, true).at(0, 0), sgb_pixel_color(0, 0, 3));
    sgb_reset();
}

TEST_F(ComposeWide, NoContentKeepsTheCentreAndFillsLikeTheFramedView)
{
    fill_shades(3);
    // Leftovers in the extension must not show, and the centre of the wide
    // lines is what the margins are computed from.
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            ppu_wide[y][x] = x >= 48 && x < 208 ? ppu_shades[y][x - 48] : (uint8_t)((x + y) & 3);
    wide_has_content = false;
    Image wide = compose(VIEW_WIDE);
    Image framed = compose(VIEW_FRAME);
    // The pixel vectors must match in full, margins and centre, which also shows that the
    // leftovers in the extension were ignored.
    EXPECT_EQ(wide.px, framed.px);
}
