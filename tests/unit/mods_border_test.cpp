// The Super Game Boy border through the dump and back, in process: the
// border tiles and border.png the dump writes, enlarged 2x, redraw the
// border exactly; the game window keeps its picture except where the whole
// border is opaque over it.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstring>
#include <random>
#include <vector>

#include "frontend/file.h"
#include "gb.h"
#include "mods/png_out.h"
#include "mods_support.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"
#include "test_util.h"

namespace {

using namespace modstest;

class ModsBorder : public ::testing::Test {
protected:
    Options saved_;
    TempDir dir_;

    void SetUp() override
    {
        saved_ = opt;
        opt = Options{};
        opt.headless = true;
        opt.sgb = true;
        opt.view = VIEW_ORIGINAL;
        reset_all();
        tile_intern_reset();
        sgb_reset();
        memset(ppu_shades, 0, sizeof ppu_shades);
        border_fixture();
    }
    void TearDown() override
    {
        reset_all();
        sgb_reset();
        opt = saved_;
    }

    // Tiles 1-6 of all sixteen colours, each always used with palette
    // tile % 4, flipped by cell; the window's cells blank except two opaque
    // ones that overlap the game picture.
    static void border_fixture()
    {
        std::mt19937 rng(7);
        for (int i = 32; i < 7 * 32; i++)
            sgb_state.border_tiles[i] = (uint8_t)rng();
        for (int i = 0; i < 64; i++)
            sgb_state.border_pal[i] = (uint16_t)(rng() & 0x7FFF);
        for (int ty = 0; ty < 28; ty++)
            for (int tx = 0; tx < 32; tx++) {
                const bool window = tx >= 6 && tx < 26 && ty >= 5 && ty < 23;
                int tile = window ? 0 : 1 + (tx * 7 + ty * 3) % 6;
                if ((tx == 6 && ty == 5) || (tx == 25 && ty == 22))
                    tile = 3;
                const uint16_t flips = (uint16_t)(((tx & 1) << 14) | ((ty & 1) << 15));
                sgb_state.border_map[ty * 32 + tx] = (uint16_t)(tile | (tile % 4) << 10 | flips);
            }
        sgb_state.has_border = true;
    }

    static std::vector<uint32_t> compose(int *w, int *h)
    {
        const uint32_t *p = compose_frame(w, h, 0);
        return std::vector<uint32_t>(p, p + (size_t)*w * *h);
    }

    // Every PNG of the folder but border.png, or only border.png, enlarged 2x.
    static void enlarge(const std::string &from, const std::string &to, bool whole)
    {
        dir_create(to.c_str());
        struct Job {
            std::string from, to;
            bool whole;
        } job{from, to, whole};
        dir_list(from.c_str(), [](const char *name, bool, void *u) {
            const Job &j = *(const Job *)u;
            if ((strcmp(name, "border.png") == 0) != j.whole)
                return;
            int w, h, c;
            uint8_t *px = stbi_load((j.from + "/" + name).c_str(), &w, &h, &c, 4);
            ASSERT_NE(px, nullptr);
            write_png(j.to + "/" + name, 2 * w, 2 * h, [&](int x, int y) {
                const uint8_t *p = px + 4 * ((y / 2) * w + x / 2);
                return (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            });
            stbi_image_free(px);
        }, &job);
    }

    void expect_enlarged(const std::vector<uint32_t> &plain, const std::vector<uint32_t> &hd)
    {
        ASSERT_EQ(hd.size(), plain.size() * 4);
        size_t differ = 0;
        for (int y = 0; y < 448; y++)
            for (int x = 0; x < 512; x++)
                differ += hd[(size_t)y * 512 + x] != plain[(size_t)(y / 2) * 256 + x / 2];
        EXPECT_EQ(differ, 0u);
    }
};

TEST_F(ModsBorder, DumpedBorderTilesAndBorderPngRoundTrip)
{
    for (int i = 0; i < 144 * 160; i++)
        ppu_shades[i / 160][i % 160] = (uint8_t)(i % 7 % 4);
    int w = 0, h = 0;
    const std::vector<uint32_t> plain = compose(&w, &h);
    ASSERT_EQ(w, 256);

    const std::string dump = dir_.file("dump");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dump_start(dump.c_str(), false));
    dump_frame();
    dump_frame(); // unchanged: nothing rewritten
    dump_finish();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dump: 0 tiles, 7 border tiles -> " + dump), std::string::npos) << err;

    // the dumped border.png is the border as shown, colour 0 clear
    int bw, bh, c;
    uint8_t *px = stbi_load((dump + "/border/border.png").c_str(), &bw, &bh, &c, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(bw, 256);
    EXPECT_EQ(bh, 224);
    const uint32_t corner = (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
    EXPECT_TRUE(px[3] == 0 || (corner | 0xFF000000u) == plain[0]);
    stbi_image_free(px);

    enlarge(dump + "/border", dir_.file("tiles2x"), false);
    tile_images_load(dir_.file("tiles2x").c_str(), true, false, {0xE4, 0xE4, 0xE4}, "test");
    ASSERT_TRUE(tile_images_loaded());
    {
        SCOPED_TRACE("border tiles");
        expect_enlarged(plain, compose(&w, &h));
    }
    enlarge(dump + "/border", dir_.file("whole2x"), true);
    border_image_load(dir_.file("whole2x/border.png").c_str());
    ASSERT_NE(tile_border_image(), nullptr);
    {
        SCOPED_TRACE("whole border");
        expect_enlarged(plain, compose(&w, &h));
    }
    // the cached border leaves the game window to the picture of each frame
    for (int i = 0; i < 144 * 160; i++)
        ppu_shades[i / 160][i % 160] = (uint8_t)(i % 5 % 4);
    const std::vector<uint32_t> next = compose(&w, &h);
    opt.view = VIEW_ORIGINAL;
    mods_toggle();
    const std::vector<uint32_t> plain_next = compose(&w, &h);
    mods_toggle();
    expect_enlarged(plain_next, next);
}

TEST_F(ModsBorder, FramedViewPlacesTheBorderAtItsOffset)
{
    opt.view = VIEW_FRAME;
    int w = 0, h = 0;
    const std::vector<uint32_t> plain = compose(&w, &h);
    ASSERT_EQ(w, 400);
    ASSERT_TRUE(write_png(dir_.file("border.png"), 512, 448, [](int x, int) { return x < 96 ? 0xFF123456u : 0u; }));
    border_image_load(dir_.file("border.png").c_str());
    const std::vector<uint32_t> hd = compose(&w, &h);
    ASSERT_EQ(w, 800);
    EXPECT_EQ(hd[(size_t)10 * 800 + 144 + 0], 0xFF123456u) << "border column 0 at 72 x 2";
    EXPECT_EQ(hd[(size_t)10 * 800 + 144 + 95], 0xFF123456u);
    EXPECT_EQ(hd[(size_t)10 * 800 + 144 + 96], sgb_backdrop()) << "clear: the backdrop";
    EXPECT_EQ(hd[(size_t)10 * 800 + 10], plain[(size_t)5 * 400 + 5]) << "the margin stays enlarged";
}

// Under a screen mask the game shows what the Super Game Boy composed
// (black, the backdrop or the frozen picture), not its tiles.
TEST_F(ModsBorder, MaskedScreenKeepsTheComposedGameArea)
{
    const uint8_t tile[16] = {0xFF, 0xFF};
    dir_create(dir_.file("tiles").c_str());
    ASSERT_TRUE(write_solid_png(dir_.file("tiles/" + hex(tile, 16) + ".png"), 16, 0xFF00FF00));
    tile_images_load(dir_.file("tiles").c_str(), false, false, {0xE4, 0xE4, 0xE4}, "test");
    for (auto &row : pixel_src)
        for (PixelSource &r : row)
            r = PixelSource{tile_intern(tile, 0xE4, 0), -1, 0, 3, 3, 0, 0, 0, 0};
    int w = 0, h = 0;
    std::vector<uint32_t> shown = compose(&w, &h);
    EXPECT_EQ(shown[(size_t)(2 * 40) * 512 + 2 * 48], 0xFF00FF00u) << "replaced while unmasked";
    for (int mode = 1; mode <= 3; mode++) {
        sgb_state.mask_mode = mode;
        mods_toggle();
        const std::vector<uint32_t> plain = compose(&w, &h);
        mods_toggle();
        expect_enlarged(plain, compose(&w, &h));
    }
}

// A border tile is named by its bytes: used with two palettes it is written
// once, in the colours of its first use in row order.
TEST_F(ModsBorder, SharedBorderTileIsWrittenOnceInItsFirstColours)
{
    memset(sgb_state.border_map, 0, sizeof sgb_state.border_map);
    memset(sgb_state.border_tiles + 32, 0xFF, 32); // tile 1: colour 15 everywhere
    sgb_state.border_map[3] = 1 | 2 << 10;
    sgb_state.border_map[40] = 1 | 3 << 10;
    const std::string dump = dir_.file("dump");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dump_start(dump.c_str(), false));
    dump_frame();
    dump_finish();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dump: 0 tiles, 2 border tiles"), std::string::npos);
    int w, h, c;
    uint8_t *px = stbi_load((dump + "/border/" + std::string(64, 'f') + ".png").c_str(), &w, &h, &c, 4);
    ASSERT_NE(px, nullptr);
    const uint32_t argb = 0xFF000000u | (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
    EXPECT_EQ(argb, sgb_border_color(2, 15));
    EXPECT_NE(argb, sgb_border_color(3, 15));
    stbi_image_free(px);
}

// The border's clear pixels show the backdrop (palette 0, colour 0): a
// new backdrop redraws them although the border's own pixels stay the same.
TEST_F(ModsBorder, ClearBorderPixelsFollowTheBackdrop)
{
    memset(sgb_state.border_tiles + 32, 0xFF, 32); // tile 1: colour 15, no clear pixel
    for (int ty = 0; ty < 28; ty++)
        for (int tx = 0; tx < 32; tx++) {
            const bool window = tx >= 6 && tx < 26 && ty >= 5 && ty < 23;
            sgb_state.border_map[ty * 32 + tx] = window ? 0 : 1;
        }
    const std::string tile_dir = dir_.file("tiles"), whole = dir_.file("border.png");
    dir_create(tile_dir.c_str());
    ASSERT_TRUE(write_solid_png(tile_dir + "/" + std::string(64, 'f') + ".png", 16, 0));
    ASSERT_TRUE(write_png(whole, 512, 448, [](int, int) { return 0u; }));
    for (bool use_whole : {false, true}) {
        SCOPED_TRACE(use_whole ? "whole border" : "border tiles");
        reset_all();
        sgb_state.pal[0][0] = 0x001F;
        if (use_whole)
            border_image_load(whole.c_str());
        else
            tile_images_load(tile_dir.c_str(), true, false, {0xE4, 0xE4, 0xE4}, "test");
        int w = 0, h = 0;
        for (uint16_t backdrop : {0x001F, 0x03E0, 0x7C00}) {
            sgb_state.pal[0][0] = backdrop;
            const std::vector<uint32_t> hd = compose(&w, &h);
            ASSERT_EQ(w, 512);
            EXPECT_EQ(hd[0], sgb_backdrop()) << "backdrop " << backdrop;
            EXPECT_EQ(hd[(size_t)447 * 512 + 511], sgb_backdrop()) << "backdrop " << backdrop;
        }
    }
}

// border.png is rewritten when only the border's colours change (a PCT_TRN
// that keeps the map and the tiles).
TEST_F(ModsBorder, DumpedBorderFollowsAPaletteChange)
{
    memset(sgb_state.border_map, 0, sizeof sgb_state.border_map);
    memset(sgb_state.border_tiles + 32, 0xFF, 32); // tile 1: colour 15 everywhere
    sgb_state.border_map[0] = 1;
    const std::string dump = dir_.file("dump"), png = dump + "/border/border.png";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dump_start(dump.c_str(), false));
    for (uint16_t colour : {0x001F, 0x03E0}) {
        sgb_state.border_pal[15] = colour;
        dump_frame();
        png_out_flush();
        int w, h, c;
        uint8_t *px = stbi_load(png.c_str(), &w, &h, &c, 4);
        ASSERT_NE(px, nullptr);
        const uint32_t argb = (uint32_t)px[3] << 24 | (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
        stbi_image_free(px);
        EXPECT_EQ(argb, sgb_border_color(0, 15)) << "colour " << colour;
    }
    dump_finish();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dump: 0 tiles, 2 border tiles"), std::string::npos)
        << "tiles 0 and 1, each written once";
}

} // namespace
