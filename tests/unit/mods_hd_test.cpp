// The high-resolution picture from replacement tiles, in process: image
// rules, the output scale, indexed and full-colour art, sprites, the
// per-frame tile limit and F9.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/file.h"
#include "gb.h"
#include "mods/hd.h"
#include "mods/image.h"
#include "mods_support.h"
#include "platform/platform.h"
#include "test_util.h"

namespace {

using namespace modstest;

// Checks how an enlarged picture is built from tile art by running the loader and composer on
// small hand-made cases. A typical test writes a PNG named after a tile's bytes, loads the folder,
// interns the tile with a palette, stores the returned index in pixel_src and compares the
// composed pixels. The order matters: the files must exist before the load, and the images must be
// loaded before the tile is interned. The options, pixel_src and the intern table are global, so
// the fixture sets them afresh before each test.
const uint8_t TILE_A[16] = {0x80, 0x00, 0xC0, 0x40, 0xE0, 0x20, 0xF0, 0xF0,
                            0x0F, 0x00, 0x07, 0x07, 0x03, 0x01, 0x01, 0x01};
const uint8_t TILE_B[16] = {0x7E, 0x7E, 0x40, 0x60, 0x40, 0x40, 0x7C, 0x7C,
                            0x40, 0x40, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00};

class ModsHd : public ::testing::Test {
protected:
    Options saved_;
    TempDir dir_;
    // The plain game picture handed to the composer, 160 x 144 pixels in row order. It holds shade
    // 0 throughout, so another shade in the output must come from a record or from the art.
    uint32_t image_[160 * 144];

    void SetUp() override
    {
        // Saved before opt is overwritten, so that TearDown can put back the options this test
        // found.
        saved_ = opt;
        opt = Options{};
        opt.sgb = false;
        opt.headless = true;
        reset_all();
        tile_intern_reset();
        clear_records();
        for (uint32_t &p : image_)
            p = dmg_palette[0];
        dir_create(dir_.file("tiles").c_str());
    }
    void TearDown() override
    {
        reset_all();
        opt = saved_;
    }

    // Index -1 in the first two fields means no background tile and no sprite tile. pixel_src
    // keeps its contents between tests, so it is wiped before a test fills in just the pixels it
    // needs.
    static void clear_records()
    {
        for (auto &row : pixel_src)
            for (PixelSource &r : row)
                r = PixelSource{-1, -1, 0, 0, 0, 0, 0, 0, 0};
    }

    // The file name links the art to its tile: 16 bytes become 32 hex digits. A suffix such as _e4
    // ties the image to palette 0xE4.
    std::string tile_path(const uint8_t *bytes, const char *suffix = "")
    {
        return dir_.file("tiles/" + hex(bytes, 16) + suffix + ".png");
    }

    // Reads the folder as it is now, so the PNG files have to be written first. The default 0xE4
    // is the identity palette: its bit pairs, from the lowest, are 0, 1, 2 and 3, so each colour
    // index shows the shade of the same number.
    void load(bool indexed = false, PackPalettes pal = {0xE4, 0xE4, 0xE4})
    {
        tile_images_load(dir_.file("tiles").c_str(), false, indexed, pal, "test");
    }

    // Composes the original view with the given hint; the pixel of block
    // (u, v) of game pixel (x, y).
    const uint32_t *compose(int hint, int *w)
    {
        const uint32_t *out = nullptr;
        int h = 0;
        // False means that there is no enlarged picture; the null result lets a test tell this
        // apart from a composed one.
        if (!mods_compose_hd(VIEW_ORIGINAL, image_, 160, 144, hint, &out, w, &h))
            return nullptr;
        return out;
    }
};

TEST_F(ModsHd, ImageSizeRules)
{
    // The scale is the side divided by 8 for a tile, so 24 gives 3 and 128 gives the maximum of
    // 16. 136 would be scale 17, 12 is no multiple of 8, and 24 x 16 is not square. A border must
    // be 256 x 224 times one whole number: 512 x 448 gives 2, while 512 x 450 does not fit.
    struct Case {
        ImageShape shape;
        int w, h;
        int scale; // 0: refused
    } cases[] = {
        {IMAGE_TILE, 8, 8, 1},         {IMAGE_TILE, 24, 24, 3},        {IMAGE_TILE, 128, 128, 16},
        {IMAGE_TILE, 24, 16, 0},       {IMAGE_TILE, 136, 136, 0},      {IMAGE_TILE, 12, 12, 0},
        {IMAGE_BORDER, 256, 224, 1},   {IMAGE_BORDER, 512, 448, 2},    {IMAGE_BORDER, 512, 450, 0},
        {IMAGE_BORDER, 300, 224, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string path = dir_.file("img.png");
        ASSERT_TRUE(write_png(path, c.w, c.h, [](int, int) { return 0xFF000000u; }));
        // An accepted image must load silently and a refused one must print its reason, so stderr
        // is captured for both.
        testing::internal::CaptureStderr();
        TileImage *img = image_load(path.c_str(), c.shape);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.scale) {
            ASSERT_NE(img, nullptr) << err;
            EXPECT_EQ(img->scale, c.scale);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(img, nullptr);
            const char *why = c.shape == IMAGE_TILE ? ": must be square, 8 x scale pixels (scale 1-16)\n"
                                                    : ": must be 256 x 224 times the scale (scale 1-16)\n";
            EXPECT_EQ(err, "mods: " + path + why);
        }
        // Runs for refused sizes too, where the pointer is null, so image_free has to accept null.
        image_free(img);
    }
}

TEST_F(ModsHd, TileFileNames)
{
    // A name needs two hex digits for each byte: 32 digits when len is 16 and 64 when it is 32.
    // Digits and extension may be in either case. The palette suffix must be exactly two hex
    // digits, and it is refused for 32-byte tiles.
    struct Case {
        const char *name;
        int len;
        int palette; // -1: not a tile name
    } cases[] = {
        {"8000c040e020f0f00f00070703010101.png", 16, TILE_ANY_PALETTE},
        {"8000C040E020F0F00F00070703010101.PNG", 16, TILE_ANY_PALETTE},
        {"8000c040e020f0f00f00070703010101_e4.png", 16, 0xE4},
        {"8000c040e020f0f00f00070703010101_D2.Png", 16, 0xD2},
        {"8000c040e020f0f00f00070703010101_e.png", 16, -1},
        {"8000c040e020f0f00f00070703010101_e4x.png", 16, -1},
        {"8000c040e020f0f00f0007070301010.png", 16, -1},
        {"8000c040e020f0f00f000707030101zz.png", 16, -1},
        {"8000c040e020f0f00f00070703010101.jpg", 16, -1},
        {"8000c040e020f0f00f00070703010101.png", 32, -1},
        {"8000c040e020f0f00f000707030101018000c040e020f0f00f00070703010101.png", 32, TILE_ANY_PALETTE},
        {"8000c040e020f0f00f000707030101018000c040e020f0f00f00070703010101_e4.png", 32, -1},
    };
    for (const Case &c : cases) {
        uint8_t bytes[32];
        int palette = -1;
        const bool ok = tile_file_name(c.name, c.len, bytes, &palette);
        // A refused name counts as -1 whatever the call left in palette, so one comparison covers
        // both outcomes.
        EXPECT_EQ(ok ? palette : -1, c.palette) << c.name;
        if (ok) {
            EXPECT_EQ(bytes[0], 0x80) << c.name;
        }
    }
}

TEST_F(ModsHd, OutputScaleFollowsTheHint)
{
    ASSERT_TRUE(write_solid_png(tile_path(TILE_A), 32, 0xFF000000));
    load();
    // The 32 pixel image divided by the 8 pixels of a tile gives scale 4, the ceiling for the
    // cases below.
    ASSERT_EQ(tile_max_scale(), 4);
    // Hint 0 asks for the largest loaded scale, hint 1 needs no enlarged picture and gives 0, and
    // a larger hint is capped at 4: 3 stays 3, 9 becomes 4.
    const struct {
        int hint, n;
    } cases[] = {{0, 4}, {1, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {9, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(mods_hd_scale(c.hint), c.n) << "hint " << c.hint;
        int w = 0;
        const uint32_t *out = compose(c.hint, &w);
        // No record names a tile here, yet a picture is still due: whether one is composed depends
        // on the scale, not on the art being in view.
        EXPECT_EQ(out != nullptr, c.n != 0) << "hint " << c.hint;
        if (out) {
            EXPECT_EQ(w, 160 * c.n);
        }
    }
}

TEST_F(ModsHd, ImageForOnePaletteWinsWhereThatPaletteIsUsed)
{
    ASSERT_TRUE(write_solid_png(tile_path(TILE_A), 16, 0xFF112233));
    ASSERT_TRUE(write_solid_png(tile_path(TILE_A, "_e4"), 16, 0xFF445566));
    load();
    // The same bytes with two palettes make separate entries, each with its own image. 0xE4 finds
    // the _e4 file, while 0xD2 has no file of its own and falls back to the one without a suffix.
    const int16_t e4 = tile_intern(TILE_A, 0xE4, 0), d2 = tile_intern(TILE_A, 0xD2, 0);
    ASSERT_GE(e4, 0);
    ASSERT_GE(d2, 0);
    EXPECT_EQ(tile_interned(e4)->image->argb[0], 0xFF445566u);
    EXPECT_EQ(tile_interned(d2)->image->argb[0], 0xFF112233u);
    EXPECT_EQ(tile_intern(TILE_B, 0xE4, 0) >= 0 ? tile_interned(tile_intern(TILE_B, 0xE4, 0))->image : nullptr,
              nullptr);
}

// Indexed art in the four grey levels reproduces colour indexes 0-3 and so
// follows the game's palette.
TEST_F(ModsHd, IndexedGreyLevelsFollowThePalette)
{
    static const uint32_t GREYS[4] = {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000};
    // Each tile column is two samples wide at scale 2, so x / 2 is the column and columns 0 to 3
    // get grey levels 0 to 3.
    ASSERT_TRUE(write_png(tile_path(TILE_A), 16, 16, [](int x, int) { return GREYS[(x / 2) & 3]; }));
    load(true);
    for (uint8_t bgp : {0xE4, 0x1B, 0xD2}) {
        tile_intern_reset();
        const int16_t t = tile_intern(TILE_A, bgp, 0);
        // Screen pixels 0 to 3 of the top row show columns 0 to 3 of the tile, so each meets a
        // different grey level.
        for (int col = 0; col < 4; col++) {
            PixelSource &r = pixel_src[0][col];
            r.bg_tile = t;
            r.bg_pos = (uint8_t)col;
        }
        int w = 0;
        const uint32_t *out = compose(0, &w);
        ASSERT_NE(out, nullptr);
        // The shade is bit pair number col of the palette. For 0x1B, index 0 gives 3 and index 3
        // gives 0; for 0xD2, indexes 0 to 3 give 2, 0, 1 and 3.
        for (int col = 0; col < 4; col++)
            for (int u = 0; u < 2; u++)
                EXPECT_EQ(out[2 * col + u], dmg_palette[(bgp >> (2 * col)) & 3])
                    << "BGP " << (int)bgp << " index " << col;
    }
}

// Full-colour art drawn for the reference palette is shown as drawn while
// the game uses that palette, and shifted by the colour difference when it
// fades; transparent samples show what colour index 0 shows.
TEST_F(ModsHd, FullColourTint)
{
    // The tint adds, per channel, the colour of the current shade minus that of the reference
    // shade, then clamps to 0-255. Black at index 3 with BGP 0x00 moves from shade 3 (081820) to
    // shade 0 (E0F8D0): red is 0x00 + 0xE0 - 0x08 = 0xD8.
    struct Case {
        uint32_t sample;
        uint8_t index, bgp;
        uint32_t want;
    } cases[] = {
        {0xFF102030, 1, 0xE4, 0xFF102030}, // reference palette: as drawn
        {0xFF102030, 1, 0x90, 0xFF685890}, // index 1 lightened to shade 0
        {0xFFF0F0F0, 1, 0x90, 0xFFFFFFFF}, // clamped at 255
        {0xFF000000, 3, 0x00, 0xFFD8E0B0}, // shade 3 -> 0
        {0xFF808080, 0, 0xE7, 0xFF000000}, // darkened, clamped at 0
        {0xFFFFFFFF, 0, 0xE7, 0xFF271F4F},
        {0x00FFFFFF, 1, 0x90, 0xFFE0F8D0}, // transparent: colour of index 0 (BGP & 3 = 0)
        {0x40123456, 2, 0xE7, 0xFF081820}, // alpha below 128 counts as transparent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sample << " BGP " << (int)c.bgp);
        reset_all();
        tile_intern_reset();
        ASSERT_TRUE(write_solid_png(tile_path(TILE_A), 16, c.sample));
        load(false);
        const int16_t t = tile_intern(TILE_A, c.bgp, 0);
        // Row 3, column 5 of the game picture. At scale 2 its block starts at row 6, column 10 of
        // the output, which is where the loop below looks.
        PixelSource &r = pixel_src[3][5];
        r.bg_tile = t;
        r.bg_pos = 0;
        r.bg_index = c.index;
        r.bg_shade = (uint8_t)((c.bgp >> (2 * c.index)) & 3);
        int w = 0;
        const uint32_t *out = compose(0, &w);
        ASSERT_NE(out, nullptr);
        for (int v = 0; v < 2; v++)
            for (int u = 0; u < 2; u++)
                EXPECT_EQ(out[(6 + v) * w + 10 + u], c.want);
    }
}

TEST_F(ModsHd, SpritesBehindTheBackgroundAndFlipped)
{
    // Left half of every 2 x 2 block red, right half blue.
    ASSERT_TRUE(write_png(tile_path(TILE_B), 16, 16, [](int x, int) { return x % 2 ? 0xFF0000FFu : 0xFFFF0000u; }));
    load(false);
    // The last argument is 1 for a sprite tile and 0 for a background tile.
    const int16_t s = tile_intern(TILE_B, 0xE4, 1);
    struct Case {
        uint8_t flags, bg_index;
        uint32_t left, right; // the block's two columns
    } cases[] = {
        {PIX_OBJ_SHOWN, 1, 0xFFFF0000, 0xFF0000FF},
        {PIX_OBJ_SHOWN | PIX_OBJ_XFLIP, 1, 0xFF0000FF, 0xFFFF0000},
        {PIX_OBJ_BEHIND | PIX_OBJ_SHOWN, 0, 0xFFFF0000, 0xFF0000FF}, // over index 0: drawn
        {PIX_OBJ_BEHIND, 1, dmg_palette[1], dmg_palette[1]},        // over index 1: the background
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.flags);
        PixelSource &r = pixel_src[0][0];
        // There is no background tile, just an index and shade. Since image_ holds shade 0, the
        // dmg_palette[1] wanted for the hidden sprite has to come from this record.
        r = PixelSource{-1, s, 0, c.bg_index, c.bg_index, 0, 1, 1, c.flags};
        int w = 0;
        const uint32_t *out = compose(0, &w);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.right);
        // The second output row of the block must match the first, as the art varies only across.
        EXPECT_EQ(out[w], c.left);
    }
}

// Expected tint, worked out apart from the composer: c shifted by the difference between two
// palette colours, channel by channel, and opaque.
uint32_t plus(uint32_t c, uint32_t to, uint32_t from)
{
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        // The parts are made signed before the subtraction, because a darkening shift can go below
        // zero and would wrap around in unsigned arithmetic.
        const int v = (int)(c >> sh & 255) + (int)(to >> sh & 255) - (int)(from >> sh & 255);
        out |= (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v) << sh;
    }
    return out;
}

// Sprite art through the sprite's own palette: indexed levels through the
// palette it was interned with (level 0 shows what is behind), full colour
// tinted against the reference palette of the sprite's OBP (OBP1 for
// attribute bit 4), and never for colour index 0.
TEST_F(ModsHd, SpriteColours)
{
    const uint32_t *P = dmg_palette;
    // For OBP 0x1B the bit pairs from index 0 up are 3, 2, 1, 0, so grey level 1 wants P[2] and
    // level 3 wants P[0].
    struct Case {
        bool indexed;
        uint32_t sample;
        uint8_t obp, index, flags;
        uint32_t want;
    } cases[] = {
        {true, 0xFFAAAAAA, 0xE4, 1, PIX_OBJ_SHOWN, P[1]},
        {true, 0xFFAAAAAA, 0x1B, 1, PIX_OBJ_SHOWN, P[2]},
        {true, 0xFF000000, 0x1B, 3, PIX_OBJ_SHOWN | PIX_OBJ_OBP1, P[0]},
        {true, 0xFFFFFFFF, 0xE4, 0, PIX_OBJ_SHOWN, P[3]}, // level 0: the background
        // drawn for ref_obp1 1B, shown with a palette that gives the same shade
        {false, 0xFF102030, 0x1B, 1, PIX_OBJ_SHOWN | PIX_OBJ_OBP1, 0xFF102030},
        // the same through OBP0, whose reference E4 has shade 1 there
        {false, 0xFF102030, 0x1B, 1, PIX_OBJ_SHOWN, plus(0xFF102030, P[2], P[1])},
        {false, 0xFF102030, 0x1B, 0, PIX_OBJ_SHOWN, 0xFF102030},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.indexed << " OBP " << std::hex << (int)c.obp << " index " << (int)c.index
                                        << " flags " << (int)c.flags);
        reset_all();
        tile_intern_reset();
        ASSERT_TRUE(write_solid_png(tile_path(TILE_B), 16, c.sample));
        // The references are BGP, OBP0 and OBP1 in this order. OBP1 differs from OBP0 so that a
        // tint against the wrong one changes the result.
        load(c.indexed, {0xE4, 0xE4, 0x1B});
        const int16_t s = tile_intern(TILE_B, c.obp, 1);
        const uint8_t shade = (uint8_t)((c.obp >> (2 * c.index)) & 3);
        // The background is index 0 with shade 3, so a sprite sample that lets it through shows
        // P[3].
        pixel_src[0][0] = PixelSource{-1, s, 0, 0, 3, 0, c.index, shade, c.flags};
        int w = 0;
        const uint32_t *out = compose(0, &w);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], c.want);
        EXPECT_EQ(out[w + 1], c.want);
    }
}

TEST_F(ModsHd, TheTile4097OfAFrameGetsNoRecord)
{
    ASSERT_TRUE(write_solid_png(tile_path(TILE_A), 16, 0xFF000000));
    load();
    uint8_t bytes[16] = {};
    for (int i = 0; i < TILE_INTERN_MAX; i++) {
        // The counter's bytes become the first bytes of the tile, which makes each tile different
        // and leaves byte 15 at zero.
        memcpy(bytes, &i, sizeof i);
        ASSERT_EQ(tile_intern(bytes, 0xE4, 0), i);
    }
    // Byte 15 was zero in the tiles above, so this one is new and meets a full table.
    bytes[15] = 1;
    EXPECT_EQ(tile_intern(bytes, 0xE4, 0), -1);
    uint8_t first[16] = {};
    EXPECT_EQ(tile_intern(first, 0xE4, 0), 0) << "tiles already seen keep their index";
    tile_intern_reset();
    EXPECT_EQ(tile_intern(bytes, 0xE4, 0), 0) << "a new frame starts empty";
}

TEST_F(ModsHd, F9TurnsTheReplacementsOffAndOn)
{
    ASSERT_TRUE(write_solid_png(tile_path(TILE_A), 16, 0xFF123456));
    load();
    pixel_src[0][0].bg_tile = tile_intern(TILE_A, 0xE4, 0);
    int w = 0;
    ASSERT_NE(compose(0, &w), nullptr);
    mods_toggle();
    EXPECT_EQ(compose(0, &w), nullptr);
    // Interning starts over after the switch, so that the entry read next was made while
    // replacements were off.
    tile_intern_reset();
    EXPECT_EQ(tile_interned(tile_intern(TILE_A, 0xE4, 0))->image, nullptr) << "no replacement while off";
    mods_toggle();
    tile_intern_reset();
    pixel_src[0][0].bg_tile = tile_intern(TILE_A, 0xE4, 0);
    const uint32_t *out = compose(0, &w);
    ASSERT_NE(out, nullptr);
    // Index 0 under 0xE4 is the reference shade, so the art appears without a tint.
    EXPECT_EQ(out[0], 0xFF123456u);
}

} // namespace
