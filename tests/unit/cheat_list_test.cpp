// The cheats file: the loader's line rules, save and load, the built-in
// entries, and that a file the loader could not take is never replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cheats/cheat_list.h"
#include "cheats/cheats.h"
#include "frontend/settings_path.h"
#include "test_util.h"

namespace {

struct Want {
    int on;
    const char *name;
    const char *codes;
};

std::vector<Want> load_text(const std::string &text, int max = CHEAT_LIST_MAX)
{
    TempDir t;
    std::string path = t.file("cheats.txt");
    EXPECT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
    static CheatEntry entries[CHEAT_LIST_MAX];
    int n = cheats_load(path.c_str(), entries, max);
    std::vector<Want> out;
    for (int i = 0; i < n; i++)
        out.push_back({entries[i].on, entries[i].name, entries[i].codes});
    return out;
}

void expect_entries(const std::vector<Want> &got, const std::vector<Want> &want, const std::string &what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].on, want[i].on) << what << " #" << i;
        EXPECT_STREQ(got[i].name, want[i].name) << what << " #" << i;
        EXPECT_STREQ(got[i].codes, want[i].codes) << what << " #" << i;
    }
}

const std::vector<Want> BUILTIN = {{0, "NEVER LOSE A BOUT", "008-DDB-EAE"}, {0, "FREEZE STAGE TIMER", "00F-ECE-EAE"}};

TEST(CheatList, LoaderLines)
{
    const std::string long_name(70, 'n'), name_63(63, 'n');
    struct {
        std::string text;
        std::vector<Want> want;
    } cases[] = {
        {"on Infinite time = 00F-ECE-EAE\n", {{1, "Infinite time", "00F-ECE-EAE"}}},
        {"ON X = 01FF34C2", {{0, "ON X", "01FF34C2"}}},
        {"off  = 008-DDB-EAE\r\n", {{0, "008-DDB-EAE", "008-DDB-EAE"}}},
        {"a=b = 01FF34C2", {{0, "a=b", "01FF34C2"}}},
        {"on 01FF34C2", {{1, "01FF34C2", "01FF34C2"}}},
        {"  \t on  spaced  =  01FF34C2 + 008-DDB  \t\r", {{1, "spaced", "01FF34C2 + 008-DDB"}}},
        {"on name =   \n# comment\n   # indented comment\n\n\r\noff A = 1\rB = 2", {{0, "A", "1"}, {0, "B", "2"}}},
        {"on\tX = 1", {{0, "on\tX", "1"}}},
        {"\xEF\xBB\xBFon X = 1\r\non Y = 2", {{1, "X", "1"}, {1, "Y", "2"}}},
        {long_name + " = 01FF34C2", {{0, name_63.c_str(), "01FF34C2"}}},
        {"# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n# CODES: x\n# y\n", {}},
    };
    for (const auto &c : cases)
        expect_entries(load_text(c.text), c.want, c.text);
    testing::internal::CaptureStderr();
    expect_entries(load_text("A = 1\nB = 2\n# C = 3\n\n", 2), {{0, "A", "1"}, {0, "B", "2"}}, "max entries");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing left out";
    testing::internal::CaptureStderr();
    expect_entries(load_text("A = 1\nB = 2\nC = 3\n", 2), {{0, "A", "1"}, {0, "B", "2"}}, "max entries");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cheats.txt holds more than 2 cheats; only the first 2 are used\n"),
              std::string::npos)
        << err;

    // Codes that do not fit are cut after the last whole code, never inside
    // one (a nine-digit Game Genie code cut to six patches every bank).
    std::string codes;
    while (codes.size() < 185)
        codes += "01FF34C2+";
    codes += "008-DDB-EAE"; // runs past 191
    std::vector<Want> got = load_text("X = " + codes);
    ASSERT_EQ(got.size(), 1u);
    std::string kept = got[0].codes;
    EXPECT_LE(kept.size(), 191u);
    EXPECT_EQ(kept.find("008-DDB"), std::string::npos) << kept;
    EXPECT_EQ(kept.substr(kept.size() - 8), "01FF34C2") << kept;

    // a cut that falls between codes leaves no separator at the end
    got = load_text("X = " + std::string(189, 'A') + " + 01FF34C2");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].codes), std::string(189, 'A'));
}

TEST(CheatList, BuiltinsWhenNothingCanBeRead)
{
    TempDir t;
    CheatEntry e[CHEAT_LIST_MAX];
    int n = cheats_load(t.file("missing.txt").c_str(), e, CHEAT_LIST_MAX);
    std::vector<Want> got;
    for (int i = 0; i < n; i++)
        got.push_back({e[i].on, e[i].name, e[i].codes});
    expect_entries(got, BUILTIN, "missing file");
    expect_entries(load_text(""), BUILTIN, "empty file");
    EXPECT_EQ(cheats_load(nullptr, e, 1), 1) << "max 1: the first built-in only";
    EXPECT_EQ(cheats_load(nullptr, e, 0), 0);
}

TEST(CheatList, SaveThenLoadIsTheIdentity)
{
    TempDir t;
    std::string path = t.file("cheats.txt");
    CheatEntry e[3] = {};
    e[0] = CheatEntry{1, "Infinite time", "00F-ECE-EAE"};
    e[1] = CheatEntry{0, "two codes", "01FF34C2 008-DDB-EAE"};
    e[2] = CheatEntry{1, "", "015477D1"};
    snprintf(e[2].name, sizeof e[2].name, "%s", std::string(63, 'x').c_str());
    ASSERT_TRUE(cheats_save(path.c_str(), e, 3));
    EXPECT_EQ(read_text(path),
              "# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n"
              "# CODES: GameShark (8 digits, 01VVLLHH: value VV to RAM HHLL) or Game Genie (ABC-DEF or\n"
              "# ABC-DEF-GHI); several codes separated by spaces or '+'.\n"
              "on Infinite time = 00F-ECE-EAE\n"
              "off two codes = 01FF34C2 008-DDB-EAE\n"
              "on " + std::string(63, 'x') + " = 015477D1\n");
    CheatEntry back[CHEAT_LIST_MAX];
    ASSERT_EQ(cheats_load(path.c_str(), back, CHEAT_LIST_MAX), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(back[i].on, e[i].on);
        EXPECT_STREQ(back[i].name, e[i].name);
        EXPECT_STREQ(back[i].codes, e[i].codes);
    }
    EXPECT_FALSE(cheats_save(nullptr, e, 3));
}

// User data: written only when the list changed, and never over a file the
// loader could not read (here one over 1 MiB).
TEST(CheatList, FilesAreNotRewrittenNeedlessly)
{
    TempDir t;
    std::string path = t.file("cheats.txt");
    std::string big = "on X = 01FF34C2\n" + std::string(CHEATS_FILE_MAX, '#');
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(big.begin(), big.end())));
    CheatEntry e[CHEAT_LIST_MAX];
    testing::internal::CaptureStderr();
    int n = cheats_load(path.c_str(), e, CHEAT_LIST_MAX);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 2) << "the built-in entries";
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    e[0].on = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cheats_save(path.c_str(), e, n));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), big) << "byte-identical";

    // unchanged list: nothing written (the file's own text stays as it is)
    const std::string mine = "# mine\non A = 01FF34C2   \n";
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(mine.begin(), mine.end())));
    n = cheats_load(path.c_str(), e, CHEAT_LIST_MAX);
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(cheats_save(path.c_str(), e, n));
    EXPECT_EQ(read_text(path), mine);
    e[0].on = 0;
    EXPECT_TRUE(cheats_save(path.c_str(), e, n));
    EXPECT_EQ(read_text(path), "# mine\noff A = 01FF34C2   \n");

    // a missing file with the built-ins unchanged is not created
    std::string fresh = t.file("fresh.txt");
    n = cheats_load(fresh.c_str(), e, CHEAT_LIST_MAX);
    EXPECT_TRUE(cheats_save(fresh.c_str(), e, n));
    EXPECT_TRUE(read_file(fresh).empty());
}

// A file longer than the list: what the list cannot hold stays in the file
// unchanged, so editing the first 64 loses none of the others.
TEST(CheatList, LinesBeyondTheListSurviveASave)
{
    TempDir t;
    const std::string path = t.file("cheats.txt");
    std::string text, beyond;
    for (int i = 0; i < CHEAT_LIST_MAX; i++)
        text += "off C" + std::to_string(i) + " = 01FF34C2\r\n";
    beyond = "# mine, kept\r\n\non C64 = 008-DDB-EAE\nstray text\noff C65 = 01FF34C2"; // no final line break
    text += beyond;
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
    CheatEntry e[CHEAT_LIST_MAX];
    testing::internal::CaptureStderr();
    ASSERT_EQ(cheats_load(path.c_str(), e, CHEAT_LIST_MAX), CHEAT_LIST_MAX);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cheats_file_has_more());

    // C0 switched on, C1 removed: 63 entries, then the rest as it was
    e[0].on = 1;
    std::copy(e + 2, e + CHEAT_LIST_MAX, e + 1);
    ASSERT_TRUE(cheats_save(path.c_str(), e, CHEAT_LIST_MAX - 1));
    std::string want = "on C0 = 01FF34C2\r\n";
    for (int i = 2; i < CHEAT_LIST_MAX; i++)
        want += "off C" + std::to_string(i) + " = 01FF34C2\r\n";
    EXPECT_EQ(read_text(path), want + beyond);

    // read again, the first of the rest joins the list and nothing is kept aside
    CheatEntry back[CHEAT_LIST_MAX];
    testing::internal::CaptureStderr();
    ASSERT_EQ(cheats_load(path.c_str(), back, CHEAT_LIST_MAX), CHEAT_LIST_MAX);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(back[CHEAT_LIST_MAX - 1].name, "C64");
    EXPECT_EQ(back[CHEAT_LIST_MAX - 1].on, 1);
    EXPECT_TRUE(cheats_file_has_more()) << "C65 is still beyond the list";

    // a file that fits keeps nothing aside
    write_file(path, std::vector<uint8_t>{'A', '=', '1'});
    cheats_load(path.c_str(), back, CHEAT_LIST_MAX);
    EXPECT_FALSE(cheats_file_has_more());
}

// An entry cut to fit (a name over 63 characters, codes over 191) keeps its
// whole line in the file when the list around it is saved.
TEST(CheatList, CutEntriesAreSavedAsWritten)
{
    TempDir t;
    const std::string path = t.file("cheats.txt");
    std::string codes;
    while (codes.size() < 200)
        codes += "01FF34C2 ";
    const std::string long_name = "on " + std::string(70, 'n') + " = 01FF34C2";
    const std::string long_codes = "Many = " + codes + "008-DDB-EAE";
    const std::string text = "A = 1\n" + long_name + "\n" + long_codes + "\n";
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
    CheatEntry e[CHEAT_LIST_MAX];
    testing::internal::CaptureStderr();
    ASSERT_EQ(cheats_load(path.c_str(), e, CHEAT_LIST_MAX), 3);
    testing::internal::GetCapturedStderr();

    // A removed, the long-named one switched off, "Many" on
    e[0] = e[1];
    e[1] = e[2];
    e[0].on = 0;
    e[1].on = 1;
    ASSERT_TRUE(cheats_save(path.c_str(), e, 2));
    const std::string saved = read_text(path);
    EXPECT_EQ(saved.substr(saved.find("\noff nnn") + 1),
              "off " + std::string(70, 'n') + " = 01FF34C2\non " + long_codes + "\n");

    // a second change in the same run, from their new places
    std::swap(e[0], e[1]);
    ASSERT_TRUE(cheats_save(path.c_str(), e, 2));
    const std::string again = read_text(path);
    EXPECT_EQ(again.substr(again.find("\non Many") + 1),
              "on " + long_codes + "\noff " + std::string(70, 'n') + " = 01FF34C2\n");
}

// A file written by hand: whatever the list changes, every other byte stays
// where the user put it (a mark, comments, blank lines, lines that are no
// cheat, spacing, CR LF and LF mixed, no final line break).
TEST(CheatList, HandWrittenFilesKeepEverythingButTheChangedLine)
{
    // one Game Genie code longer than an entry holds (dashes may stand anywhere)
    const std::string long_code = "0-0-8" + std::string(190, '-') + "D-D-B-E-A-E";
    const std::string l0 = "  on   Infinite time =  00F-ECE-EAE  ", l1 = "off Two codes = 01FF34C2 + 008-DDB-EAE",
                      l2 = "Long one = " + long_code;
    const std::string head = "\xEF\xBB\xBF# my cheats, by hand\r\n\r\n",
                      mid = "\r\n   # indented comment\nKeeps me =\n", tail = "\n\n# the end, no final break";
    const std::string file = head + l0 + mid + l1 + "\n" + l2 + tail;
    struct Case {
        const char *name;
        void (*edit)(std::vector<CheatEntry> &list);
        std::string want;
    } cases[] = {
        {"an entry switched off", [](std::vector<CheatEntry> &l) { l[0].on = 0; },
         head + "  off   Infinite time =  00F-ECE-EAE  " + mid + l1 + "\n" + l2 + tail},
        {"an entry switched on", [](std::vector<CheatEntry> &l) { l[1].on = 1; },
         head + l0 + mid + "on Two codes = 01FF34C2 + 008-DDB-EAE\n" + l2 + tail},
        {"the long one switched on, whole", [](std::vector<CheatEntry> &l) { l[2].on = 1; },
         head + l0 + mid + l1 + "\n" + "on " + l2 + tail},
        {"an entry removed", [](std::vector<CheatEntry> &l) { l.erase(l.begin() + 1); }, head + l0 + mid + l2 + tail},
        {"an entry added: after the last, with the file's first line break",
         [](std::vector<CheatEntry> &l) { l.push_back(CheatEntry{1, "INF", "01FF34C2"}); },
         head + l0 + mid + l1 + "\n" + l2 + "\non INF = 01FF34C2\r\n" + tail.substr(1)},
        {"every entry removed", [](std::vector<CheatEntry> &l) { l.clear(); },
         head + "   # indented comment\nKeeps me =\n" + tail.substr(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string path = t.file("cheats.txt");
        ASSERT_TRUE(write_file(path, std::vector<uint8_t>(file.begin(), file.end())));
        std::vector<CheatEntry> list(CHEAT_LIST_MAX);
        list.resize((size_t)cheats_load(path.c_str(), list.data(), CHEAT_LIST_MAX));
        ASSERT_EQ(list.size(), 3u);
        c.edit(list);
        ASSERT_TRUE(cheats_save(path.c_str(), list.data(), (int)list.size()));
        EXPECT_EQ(read_text(path), c.want);

        // and read back, the list is what was saved
        std::vector<CheatEntry> back(CHEAT_LIST_MAX);
        back.resize((size_t)cheats_load(path.c_str(), back.data(), CHEAT_LIST_MAX));
        ASSERT_EQ(back.size(), list.size());
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(back[i].on, list[i].on) << i;
            EXPECT_STREQ(back[i].name, list[i].name) << i;
            EXPECT_STREQ(back[i].codes, list[i].codes) << i;
        }
    }
}

// An entry whose one code is longer than the list holds is listed, shown
// shortened with "..." (which never decodes, so the shortened text cannot run
// as another code), and handed to the run whole.
TEST(CheatList, OverLongEntriesRunWhole)
{
    const std::string long_code = "0-0-8" + std::string(190, '-') + "D-D-B-E-A-E";
    std::string many;
    while (many.size() < 200)
        many += "01FF34C2 ";
    many += "008-DDB-EAE";
    TempDir t;
    const std::string path = t.file("cheats.txt");
    const std::string file =
        "on Long = " + long_code + "\non Many = " + many + "\noff Off = 01FF34C2\non Short = 015477D1\n";
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(file.begin(), file.end())));
    CheatEntry e[CHEAT_LIST_MAX];
    testing::internal::CaptureStderr();
    ASSERT_EQ(cheats_load(path.c_str(), e, CHEAT_LIST_MAX), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(e[0].codes), long_code.substr(0, 188) + "...");
    char msg[160];
    EXPECT_FALSE(cheat_validate(e[0].codes, msg, sizeof msg)) << "the shortened text is no code";

    const char *codes[CHEAT_LIST_MAX];
    ASSERT_EQ(cheats_enabled_codes(e, 4, codes, CHEAT_LIST_MAX), 3);
    EXPECT_EQ(codes[0], long_code);
    EXPECT_EQ(codes[1], many);
    EXPECT_STREQ(codes[2], "015477D1");
    EXPECT_TRUE(cheat_validate(codes[0], msg, sizeof msg)) << msg;

    // the same after a save of the list (here: Off removed)
    e[2] = e[3];
    ASSERT_TRUE(cheats_save(path.c_str(), e, 3));
    ASSERT_EQ(cheats_enabled_codes(e, 3, codes, CHEAT_LIST_MAX), 3);
    EXPECT_EQ(codes[0], long_code);
    EXPECT_EQ(codes[1], many);
    EXPECT_EQ(read_text(path), "on Long = " + long_code + "\non Many = " + many + "\non Short = 015477D1\n");
}

TEST(CheatList, CheatsFileBesideTheSettings)
{
    const struct {
        const char *settings;
        const char *cheats;
    } cases[] = {
        {"/home/u/.local/share/Quendrill/Quendrill-Recomp/launcher.ini",
         "/home/u/.local/share/Quendrill/Quendrill-Recomp/cheats.txt"},
        {"C:\\Users\\u\\AppData\\launcher.ini", "C:\\Users\\u\\AppData\\cheats.txt"},
        {"a\\b/c.ini", "a\\b/cheats.txt"},
        {"a/b\\c.ini", "a/b\\cheats.txt"},
        {"launcher.ini", "cheats.txt"},
        {"", "cheats.txt"},
        {"dir/", "dir/cheats.txt"},
    };
    for (const auto &c : cases) {
        char out[1024];
        ASSERT_TRUE(cheats_path_beside(c.settings, out));
        EXPECT_STREQ(out, c.cheats) << c.settings;
    }
    char out[1024];
    EXPECT_FALSE(cheats_path_beside((std::string(1015, 'd') + "/x.ini").c_str(), out)) << "does not fit";
}

} // namespace
