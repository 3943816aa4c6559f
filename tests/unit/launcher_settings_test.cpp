// "launcher.ini": the lenient reader, the exact writer, and the hand-over of
// the settings to the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/launcher/launcher.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/startup.h"
#include "gb.h"

namespace {

// Checks the launcher's settings text in three steps: reading it into a LauncherSettings, writing
// it back out, and passing it on to the global run options. The reader and writer tests work on
// local structs, filled with defaults first and then by the parser. The hand-over test instead
// goes through the globals opt and launcher_settings: the command line is parsed first, then the
// settings text, and the hand-over merges the two before the result is compared.
LauncherSettings parsed(const std::string &text)
{
    LauncherSettings s;
    // Defaults have to come first, because the parser only changes what the text sets: empty text
    // must still end with save at 1.
    launcher_settings_defaults(&s);
    launcher_settings_parse(&s, text.c_str());
    return s;
}

// Copies only the first mod_count entries, as strings, so that lists compare by content and not by
// pointer.
std::vector<std::string> mods_of(const LauncherSettings &s)
{
    return std::vector<std::string>(s.mods, s.mods + s.mod_count);
}

TEST(LauncherSettings, ReaderClampsAndIgnoresWhatItDoesNotKnow)
{
    // The numbers are the expected fields after parsing. Limits are tested on both sides: scale 8
    // and stage 31 are kept, while 9 and 32 end as 0, and dump=5 is stored as 1.
    struct Case {
        const char *text;
        int hardware, view, scale, stage, save, dump;
    } cases[] = {
        {"", 0, 0, 0, 0, 1, 0},
        {"hardware=1\r\nview=2\r\nscale=8\r\nstage=31\r\nsave=0\r\ndump=5\r\n", 1, 2, 8, 31, 0, 1},
        {"hardware=2\nview=3\nscale=9\nstage=32\n", 0, 0, 0, 0, 1, 0},
        {"scale=-1\nstage=-5\nview=-1\n", 0, 0, 0, 0, 1, 0},
        {"scale= 4x\nstage=+7\n", 0, 0, 4, 7, 1, 0},         // atoi: blanks, sign, digits until anything else
        {"Scale=4\nSTAGE=3\nview =1\nhardware= 1\n", 1, 0, 0, 0, 1, 0}, // keys are exact; values are atoi'd
        {"scale=3\nscale=5\n\n\n", 0, 0, 5, 0, 1, 0},       // the later line wins, empty lines vanish
        {"no equals sign\nsave\n", 0, 0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        LauncherSettings s = parsed(c.text);
        EXPECT_EQ(s.hardware, c.hardware) << c.text;
        EXPECT_EQ(s.view, c.view) << c.text;
        EXPECT_EQ(s.scale, c.scale) << c.text;
        EXPECT_EQ(s.stage, c.stage) << c.text;
        EXPECT_EQ(s.save, c.save) << c.text;
        EXPECT_EQ(s.dump, c.dump) << c.text;
    }
}

TEST(LauncherSettings, PathsAndModLists)
{
    // Only the first '=' splits key from value, so the path keeps its own "a=b". The '\r' is not
    // part of a value, and the empty pieces in "|a||b|" make no entries.
    LauncherSettings s = parsed("rom=C:\\games\\a=b.gb\r\nbios=/x/sgb.sfc\r\nmods=|a||b|\r\n");
    EXPECT_STREQ(s.rom, "C:\\games\\a=b.gb");
    EXPECT_STREQ(s.bios, "/x/sgb.sfc");
    EXPECT_EQ(mods_of(s), (std::vector<std::string>{"a", "b"}));

    // A second mods line replaces the list instead of adding to it, and an empty one clears it.
    EXPECT_EQ(mods_of(parsed("mods=a|b|c\nmods=d\n")), std::vector<std::string>{"d"});
    EXPECT_EQ(mods_of(parsed("mods=a|b\nmods=\n")), std::vector<std::string>{});

    // Builds "p1|p2|...|p17|", one entry more than the list takes; p17 is dropped and p16 lands in
    // the last slot, index 15.
    std::string seventeen = "mods=";
    for (int i = 1; i <= 17; i++)
        seventeen += "p" + std::to_string(i) + "|";
    s = parsed(seventeen);
    ASSERT_EQ(s.mod_count, 16);
    EXPECT_STREQ(s.mods[15], "p16");

    // Overlong values are cut, 200 characters to 127 and 1500 to 1023, and the long mods line must
    // not disturb the rom line after it.
    s = parsed("mods=" + std::string(200, 'n') + "\nrom=" + std::string(1500, 'r') + "\n");
    EXPECT_EQ(strlen(s.mods[0]), 127u);
    EXPECT_EQ(strlen(s.rom), 1023u);
}

TEST(LauncherSettings, WriterProducesExactlyTheThirteenLines)
{
    LauncherSettings s;
    launcher_settings_defaults(&s);
    char buf[8192];
    size_t n = launcher_settings_format(&s, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "rom=\nbios=\nhardware=0\nview=0\nscale=0\nfullscreen=0\nswap_ab=0\nsave=1\n"
                                   "interpreter=0\nuncapped=0\nmods=\ndump=0\nstage=0\n");

    // Each of the thirteen keys gets a value other than its default, so a key that is lost in
    // reading or writing shows up.
    s = parsed("rom=/r/q.gb\nbios=/b/s.sfc\nhardware=1\nview=2\nscale=3\nfullscreen=1\nswap_ab=1\nsave=0\n"
               "interpreter=1\nuncapped=1\nmods=hd|sound\ndump=1\nstage=9\n");
    n = launcher_settings_format(&s, buf, sizeof buf);
    const std::string full = "rom=/r/q.gb\nbios=/b/s.sfc\nhardware=1\nview=2\nscale=3\nfullscreen=1\nswap_ab=1\n"
                             "save=0\ninterpreter=1\nuncapped=1\nmods=hd|sound\ndump=1\nstage=9\n";
    EXPECT_EQ(std::string(buf, n), full);

    // what was written reads back the same
    LauncherSettings again = parsed(full);
    n = launcher_settings_format(&again, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), full);

    EXPECT_EQ(launcher_settings_format(&s, buf, 20), 0u); // does not fit: nothing
}

// At PLAY the settings become the run options, but an option given on the
// command line wins over the file, whatever the file says.
TEST(LauncherSettings, HandOverLeavesWhatTheCommandLineGave)
{
    struct Run {
        bool sgb, interp_only, unthrottled, no_save, swap_ab, fullscreen;
        int scale, view;
        bool operator==(const Run &) const = default;
    };
    // hardware=0 gives sgb true, save=1 gives no_save false, and view=2 gives VIEW_WIDE.
    const Run file = {true, false, false, false, false, false, 5, VIEW_WIDE}; // what the settings below give
    struct Case {
        std::vector<std::string> args;
        Run want;
    } cases[] = {
        {{}, file},
        {{"--dmg"}, {false, false, false, false, false, false, 5, VIEW_WIDE}},
        {{"--interp"}, {true, true, false, false, false, false, 5, VIEW_WIDE}},
        {{"--unthrottled"}, {true, false, true, false, false, false, 5, VIEW_WIDE}},
        {{"--no-save"}, {true, false, false, true, false, false, 5, VIEW_WIDE}},
        {{"--swap-ab"}, {true, false, false, false, true, false, 5, VIEW_WIDE}},
        {{"--fullscreen"}, {true, false, false, false, false, true, 5, VIEW_WIDE}},
        {{"--scale", "3"}, {true, false, false, false, false, false, 3, VIEW_WIDE}},
        {{"--scale", "0"}, {true, false, false, false, false, false, 0, VIEW_WIDE}}, // given AUTO is given too
        {{"--view", "original"}, {true, false, false, false, false, false, 5, VIEW_ORIGINAL}},
        {{"--dmg", "--interp", "--unthrottled", "--no-save", "--swap-ab", "--fullscreen", "--scale", "2", "--view",
          "frame"},
         {false, true, true, true, true, true, 2, VIEW_FRAME}},
    };
    // parse_args and the hand-over both change the global opt, so each case starts from this copy;
    // otherwise a flag from one case would leak into the next.
    const Options start = opt;
    for (const Case &c : cases) {
        std::string line;
        std::vector<char *> argv = {const_cast<char *>("quendrill-recomp"), const_cast<char *>("--launcher")};
        for (const std::string &a : c.args) {
            argv.push_back(const_cast<char *>(a.c_str()));
            line += a + " ";
        }
        SCOPED_TRACE(line);
        opt = start;
        StartupArgs a;
        ASSERT_EQ(parse_args((int)argv.size(), argv.data(), &a), PARSE_OK);
        launcher_settings_defaults(&launcher_settings);
        launcher_settings_parse(&launcher_settings, "hardware=0\ninterpreter=0\nuncapped=0\nsave=1\nswap_ab=0\n"
                                                    "fullscreen=0\nscale=5\nview=2\n");
        // keep carries which options the command line gave. The value alone can't tell: "--scale
        // 0" must stay 0 although the file says 5.
        LauncherChoice choice = {};
        choice.keep = a.given;
        char rom[LAUNCHER_PATH], bios[LAUNCHER_PATH];
        launcher_hand_over(rom, bios, &choice);
        // The values are matched by position, so their order must follow the fields of Run.
        const Run got = {opt.sgb, opt.interp_only, opt.unthrottled, opt.no_save, opt.swap_ab, opt.fullscreen,
                         opt.scale, opt.view};
        EXPECT_TRUE(got == c.want) << "sgb " << got.sgb << " interp " << got.interp_only << " unthrottled "
                                   << got.unthrottled << " no_save " << got.no_save << " swap_ab " << got.swap_ab
                                   << " fullscreen " << got.fullscreen << " scale " << got.scale << " view "
                                   << got.view;
    }
    opt = start;
}

} // namespace
