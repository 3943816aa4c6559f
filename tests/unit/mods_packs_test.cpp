// Mod packs in process: the shared ini line format, "pack.ini", the pack
// list, pack names, and priority between packs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "mods/ini.h"
#include "mods_support.h"
#include "test_util.h"

namespace {

using namespace modstest;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks mod packs from their text settings up to the tiles and border that end up in use. The
// first tests cover line parsing, then the reading, listing and naming of pack folders; the later
// ones load several packs through mods_init and look at the shared tile table, the border image
// and the messages on stderr. Packs are built as real folders under a temporary directory, and
// they must be complete before they are read. Loaded images are global, so the fixture resets them
// around each test.
Pairs parse(std::string text)
{
    Pairs out;
    // The callback captures nothing and reaches the result list through the user pointer.
    // ini_parse works on the buffer of text, which is a copy made for this call, so the caller's
    // string is not touched.
    ini_parse(text.data(), text.size(), [](const char *k, const char *v, void *u) {
        ((Pairs *)u)->emplace_back(k, v);
    }, &out);
    return out;
}

TEST(ModsIni, LineFormat)
{
    // Pairs are wanted in file order. A line splits at its first equals sign, so name=a=b gives
    // the value a=b, and a line without one, such as [pack], yields nothing. Blanks around key and
    // value go, a lone carriage return ends a line, and an empty key or value is still reported.
    struct Case {
        const char *text;
        Pairs want;
    } cases[] = {
        {"Name = My Pack  \n", {{"Name", "My Pack"}}},
        {"; name = x\n# name = y\n[pack]\nname=a=b", {{"name", "a=b"}}},
        {"\tkey\t=\tvalue\t\r\nno equals here\r\n\r\n  = empty key", {{"key", "value"}, {"", "empty key"}}},
        {"a=1\rb=2\n\nc=", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        {" ;x=1", {{";x", "1"}}}, // only the first character marks a comment
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.want) << c.text;
}

class ModsPacks : public ::testing::Test {
protected:
    TempDir dir_;
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }

    // Creates the parent folder from the part of the path before the last slash, then the file.
    // The default content is a single letter, which is enough where files are counted by name and
    // not decoded.
    void file(const std::string &rel, const std::string &text = "x")
    {
        const std::string path = dir_.file(rel);
        dir_create(path.substr(0, path.rfind('/')).c_str());
        ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
    }
};

TEST_F(ModsPacks, PackIniAndCounts)
{
    // Keys and the word Indexed are matched without regard to case, and an unknown key is ignored.
    file("full/pack.ini", "name = Full Pack\nAUTHOR = someone\nversion = 2\ndescription = all of it\n"
                          "scale = 4\ncolor = Indexed\nunknown = 1\n");
    file("full/tiles/a.png");
    file("full/tiles/b.PNG");
    file("full/tiles/c.txt");
    // A folder with a .png name must not count as a tile. With c.txt left out as well, a.png and
    // b.PNG make the count of 2.
    dir_create(dir_.file("full/tiles/sub.png").c_str());
    file("full/border/border.png");
    file("full/border/t.png");
    file("full/audio/music_01.ogg");
    file("full/audio/sfx_01.WAV");
    // An .ini file next to the sounds is not a sound, so the audio count stays at 2.
    file("full/audio/sfx_01.ini");
    file("bare/tiles/x.png");

    ModPack p;
    mods_read_pack(dir_.path.c_str(), "full", &p);
    EXPECT_STREQ(p.folder, "full");
    EXPECT_STREQ(p.name, "Full Pack");
    EXPECT_STREQ(p.author, "someone");
    EXPECT_STREQ(p.version, "2");
    EXPECT_STREQ(p.description, "all of it");
    EXPECT_EQ(p.scale, 4);
    EXPECT_TRUE(p.indexed);
    EXPECT_EQ(p.tile_count, 2);
    EXPECT_TRUE(p.has_border);
    EXPECT_EQ(p.border_tile_count, 1);
    EXPECT_EQ(p.audio_count, 2);

    // Reuses p on purpose: the empty author and scale 0 show that nothing of the full pack is left
    // behind. Without a pack.ini the folder name serves as the name.
    mods_read_pack(dir_.path.c_str(), "bare", &p);
    EXPECT_STREQ(p.name, "bare");
    EXPECT_STREQ(p.author, "");
    EXPECT_EQ(p.scale, 0);
    EXPECT_FALSE(p.indexed);
    EXPECT_EQ(p.tile_count, 1);
    EXPECT_FALSE(p.has_border);

    // long values are cut to their fields
    file("long/pack.ini", "name = " + std::string(200, 'n') + "\nversion = " + std::string(50, 'v'));
    // 200 and 50 characters are cut to 95 and 31, and strlen relies on the terminating zero still
    // being there.
    mods_read_pack(dir_.path.c_str(), "long", &p);
    EXPECT_EQ(strlen(p.name), 95u);
    EXPECT_EQ(strlen(p.version), 31u);
}

TEST_F(ModsPacks, ListIsSortedBeforeItIsCut)
{
    // Created out of order. Of the six folders _dump is left out, which gives 5, and a plain file
    // like notes.txt is no pack.
    for (const char *name : {"delta", "Alpha", "charlie", "_dump", "bravo", "echo"})
        dir_create(dir_.file(std::string(name) + "/tiles").c_str());
    file("notes.txt");
    ModPack packs[8];
    ASSERT_EQ(mods_list_packs(dir_.path.c_str(), packs, 8), 5);
    const char *want[] = {"Alpha", "bravo", "charlie", "delta", "echo"};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(packs[i].folder, want[i]);
    // With room for two, the first two by name must come back, not the first two the directory
    // happens to return.
    ASSERT_EQ(mods_list_packs(dir_.path.c_str(), packs, 2), 2);
    EXPECT_STREQ(packs[0].folder, "Alpha");
    EXPECT_STREQ(packs[1].folder, "bravo");
    EXPECT_EQ(mods_list_packs(dir_.file("missing").c_str(), packs, 8), 0);
}

TEST_F(ModsPacks, OnlyPlainFolderNamesArePacks)
{
    // A slash, a backslash, a leading underscore, an empty name and two dots in a row anywhere are
    // refused; single dots and spaces are fine.
    const struct {
        const char *name;
        bool ok;
    } cases[] = {{"pack", true}, {"my pack.v2", true}, {"../x", false}, {"a/b", false}, {"a\\b", false},
                 {"..", false},  {"_dump", false},     {"", false},     {"x..y", false}};
    for (const auto &c : cases)
        EXPECT_EQ(mods_pack_name_ok(c.name), c.ok) << c.name;

    // a stored "../x" does not load from outside the mods folder
    file("outside/tiles/" + std::string(32, '0') + ".png");
    // The mods folder sits beside outside, so ../outside names a folder that does exist and the
    // refusal must come from the name itself.
    const std::string mods = dir_.file("mods");
    dir_create(mods.c_str());
    const char *names[] = {"../outside"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(mods_init(mods.c_str(), names, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a pack name"), std::string::npos);
    EXPECT_FALSE(tile_images_loaded());
}

TEST_F(ModsPacks, FirstNamedPackWins)
{
    const uint8_t tile[16] = {1, 2, 3};
    const std::string name = hex(tile, 16) + ".png";
    for (const char *p : {"A", "B"}) {
        dir_create(dir_.file(std::string(p) + "/tiles").c_str());
        dir_create(dir_.file(std::string(p) + "/border").c_str());
    }
    // A has the smaller images, scale 1 against 2 in B, so that priority and size cannot be
    // confused.
    ASSERT_TRUE(write_solid_png(dir_.file("A/tiles/" + name), 8, 0xFFAA0000));
    ASSERT_TRUE(write_solid_png(dir_.file("B/tiles/" + name), 16, 0xFF00BB00));
    ASSERT_TRUE(write_png(dir_.file("A/border/border.png"), 256, 224, [](int, int) { return 0xFF0000AAu; }));
    ASSERT_TRUE(write_png(dir_.file("B/border/border.png"), 512, 448, [](int, int) { return 0xFF0000BBu; }));
    file("B/pack.ini", "name = Bee\nauthor = b\n");
    const char *names[] = {"A", "B"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(mods_init(dir_.path.c_str(), names, 2), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    // The lines run from the lowest priority to the highest, so B comes first. A has no pack.ini
    // and is reported by its folder name with an unknown author.
    EXPECT_EQ(err, "mod pack \"Bee\" by b: 1 tiles, HD border, 0 border tiles, 0 audio files\n"
                   "mod pack \"A\" by unknown: 1 tiles, HD border, 0 border tiles, 0 audio files\n");
    const TileImage *img = tile_table_find(tile, 16, TILE_ANY_PALETTE);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->argb[0], 0xFFAA0000u);
    ASSERT_NE(tile_border_image(), nullptr);
    EXPECT_EQ(tile_border_image()->argb[0], 0xFF0000AAu);
    // Both scale 2 images come from B, and A's art hides them, yet they still raise the maximum.
    EXPECT_EQ(tile_max_scale(), 2) << "the largest image loaded, even when replaced";
}

// The tile table is capped by images and by bytes: the packs that lose
// tiles are the lowest in priority, each named once, and a tile that a
// higher pack gave costs nothing.
TEST_F(ModsPacks, TileTableCapsNameThePackThatLosesTiles)
{
    auto tile = [](int i) {
        std::vector<uint8_t> b(16, 0);
        b[0] = (uint8_t)i;
        return b;
    };
    // The colour records where a tile came from: the pack letter in green and the tile number in
    // blue, so tile 2 of A is 0xFF004102.
    auto put = [&](const char *pack, int i, int side) {
        dir_create(dir_.file(std::string(pack) + "/tiles").c_str());
        ASSERT_TRUE(write_solid_png(dir_.file(std::string(pack) + "/tiles/" + hex(tile(i).data(), 16) + ".png"), side,
                                    0xFF000000u | (uint32_t)pack[0] << 8 | (uint32_t)i));
    };
    const std::string full = "too many tile images (the limit is ";
    // A cap of 0 selects the default, as the messages show with 256 MiB and 65536 images. The byte
    // cap is 3 * 16 * 16 * 4 + 100 = 3172, room for three images of 1024 bytes but not four, and
    // it prints as 0 MiB. Either cap leaves one place after A's two tiles.
    struct Case {
        const char *what;
        size_t images;
        uint64_t bytes;
        int from_b; // of B's own tiles, which one is up to the folder's order
        bool from_c;
        std::string message;
    } cases[] = {
        // A: tiles 1 and 2; B: 2 (given by A), 3, 4 and 5; C: 6
        {"three images", 3, 0, 1, false,
         "B\": " + full + "3 images or 256 MiB of pixels); the rest of its tiles are skipped\n"},
        {"bytes for three 16 x 16 images", 0, 3 * 16 * 16 * 4 + 100, 1, false,
         "B\": " + full + "65536 images or 0 MiB of pixels); the rest of its tiles are skipped\n"},
        {"room for all", 0, 0, 3, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_all();
        put("A", 1, 16);
        put("A", 2, 16);
        for (int i : {2, 3, 4, 5})
            put("B", i, 16);
        put("C", 6, 16);
        // The caps have to be in place before mods_init, which fills the table.
        tile_table_set_caps(c.images, c.bytes);
        const char *names[] = {"A", "B", "C"};
        testing::internal::CaptureStderr();
        mods_init(dir_.path.c_str(), names, 3);
        const std::string err = testing::internal::GetCapturedStderr();
        auto loaded = [&](int i) { return tile_table_find(tile(i).data(), 16, TILE_ANY_PALETTE); };
        ASSERT_NE(loaded(1), nullptr);
        ASSERT_NE(loaded(2), nullptr);
        EXPECT_EQ(loaded(2)->argb[0], 0xFF000000u | 'A' << 8 | 2) << "A's tile, B's not even decoded";
        // Counts B's tiles instead of naming one, since the order in which the folder is read
        // decides which gets the last place.
        EXPECT_EQ((loaded(3) != nullptr) + (loaded(4) != nullptr) + (loaded(5) != nullptr), c.from_b);
        EXPECT_EQ(loaded(6) != nullptr, c.from_c);
        std::vector<std::string> capped;
        // Keeps the lines that begin with the pack prefix and cuts its 12 characters, so what
        // remains starts with the pack's letter.
        for (const std::string &line : split_lines(err))
            if (line.rfind("mods: pack \"", 0) == 0)
                capped.push_back(line.substr(12) + "\n");
        if (c.message.empty()) {
            EXPECT_TRUE(capped.empty()) << err;
        } else {
            ASSERT_EQ(capped.size(), 2u) << err;
            EXPECT_EQ(capped[0], c.message);
            // The text for C is B's with the first letter exchanged.
            EXPECT_EQ(capped[1], "C" + c.message.substr(1)) << "the pack below loses its tile too";
        }
    }
}

TEST_F(ModsPacks, RefPalettes)
{
    const uint8_t tile[16] = {9};
    dir_create(dir_.file("P/tiles").c_str());
    ASSERT_TRUE(write_solid_png(dir_.file("P/tiles/" + hex(tile, 16) + ".png"), 8, 0xFF000000));
    // Two leading hex digits are enough, so the text after d2 and 1B does no harm. G1 fails on its
    // first character and leaves the default 0xE4.
    file("P/pack.ini", "ref_bgp = d2 ; comment\nref_obp0 = G1\nref_obp1 = 1Bxyz\n");
    const char *names[] = {"P"};
    testing::internal::CaptureStderr();
    mods_init(dir_.path.c_str(), names, 1);
    testing::internal::GetCapturedStderr();
    const TileImage *img = tile_table_find(tile, 16, TILE_ANY_PALETTE);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->ref_bgp, 0xD2);
    EXPECT_EQ(img->ref_obp0, 0xE4) << "not two hex digits: the default";
    EXPECT_EQ(img->ref_obp1, 0x1B);
}

} // namespace
