// The launcher as a player meets it: the real program in a real window on a
// private X server, driven by QD_LAUNCHER_KEYS, judged by its exit status,
// the settings and cheats files it leaves, and QD_LAUNCHER_SHOT pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/launcher/ui.h"
#include "frontend/launcher/ui_font.h"
#include "gb.h"
#include "host_display.h"
#include "overlay_support.h"
#include "test_util.h"

namespace {

// Drops the top byte of a UI colour so that it compares equal to a picture's pixel, which has no
// alpha: 0xFF102030 becomes 0x102030.
constexpr uint32_t RGB(uint32_t argb)
{
    return argb & 0xFFFFFF;
}

// Every drawn cell of every glyph of the text has the colour at its place.
// The text is matched in its own case: the launcher's words are written in
// capitals here, what the user named as it is.
bool text_at(const Ppm &img, int x, int y, const std::string &text, uint32_t colour, int scale = 1)
{
    return img.w == UI_W && img.h == UI_H && overlay_text_at(img, x, y, text, RGB(colour), scale);
}

// One text expected in a picture. The first four members follow the order of text_at's arguments,
// and the scale may be left out of an initialiser for text of normal size.
struct Probe {
    int x, y;
    std::string text;
    uint32_t colour;
    int scale = 1;
};

// A pixel of a given colour, for fills (highlights, badges, button faces).
struct Pixel {
    int x, y;
    uint32_t colour;
};

// A Super Game Boy BIOS as far as the sound driver search goes: one 32 KiB
// upload block at 0x0400 and the terminator.
std::vector<uint8_t> minimal_bios(void)
{
    // Two little-endian words: the length 0x8000 and the address 0x0400. The data is all zeros,
    // and the closing block has length 0, so the whole image is 4 + 32768 + 4 = 32776 bytes.
    std::vector<uint8_t> b = {0x00, 0x80, 0x00, 0x04};
    b.resize(4 + 0x8000, 0);
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x04});
    return b;
}

// x of a text centred on x = 350, as the option values are.
int centred(const std::string &text)
{
    // The last character has no spacing after it, hence the - 1. "3X" is 11 pixels wide and starts
    // at 350 - 5 = 345; "SUPER GAME BOY" is 83 wide and starts at 350 - 41 = 309.
    return 350 - (6 * (int)text.size() - 1) / 2;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One run's folder: working directory, settings, cheats, screenshot and a
// PATH of its own (empty unless a test puts a dialog program there).
struct Sandbox {
    // The folder is made up front because launch() sets PATH to it, and put("bin/...") needs it to
    // exist. dir is constructed before this body runs, so bin() can already be used.
    Sandbox() { mkdir(bin().c_str(), 0755); }
    std::string ini() const { return dir.file("launcher.ini"); }
    std::string shot() const { return dir.file("shot.ppm"); }
    std::string cheats() const { return dir.file("cheats.txt"); }
    std::string bin() const { return dir.file("bin"); }
    void put(const std::string &name, const std::string &text) const
    {
        write_file(dir.file(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The supported ROM: a project test ROM, with QD_EXPECT_CRC32 naming it.
    void put_supported_rom(const std::string &name = "quendrill.gb")
    {
        // The name decides how the ROM is reached: quendrill.gb in the working folder is found at
        // start-up, while a test that wants it picked by hand stores it under another name, such
        // as picked.gb.
        write_file(dir.file(name), read_file(test_rom("timer.gb")));
        crc = crc_hex(test_rom("timer.gb"));
    }
    Ppm picture() const { return read_ppm(shot()); }

    TempDir dir;
    std::string crc = "12345678"; // empty: the build's own (none for a build without a ROM)
};

class LauncherRun : public ::testing::Test {
protected:
    // One X server serves all tests of the suite. Each test still gets its own launcher process
    // and its own Sandbox, so no settings pass from one test to the next.
    static void SetUpTestSuite() { server_ = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << "cannot start Xvfb"; }

    RunResult launch(const Sandbox &box, const std::string &keys, const std::string &args = "--launcher",
                     const std::string &env = "", const std::string &binary = QD_BINARY)
    {
        const std::string line =
            "cd " + shell_quote(box.dir.path) + " && " + server_->env() + "HOME=" + shell_quote(box.dir.path) +
            " PATH=" + shell_quote(box.bin()) + " QD_LAUNCHER_CONFIG=" + shell_quote(box.ini()) +
            " QD_LAUNCHER_KEYS=" + shell_quote(keys) + " QD_LAUNCHER_SHOT=" + shell_quote(box.shot()) +
            (box.crc.empty() ? "" : " QD_EXPECT_CRC32=" + box.crc) + " " + env + " /usr/bin/timeout 60 " +
            shell_quote(binary) + " " + args;
        return run_command(line);
    }

    static std::unique_ptr<XServer> server_;
};

std::unique_ptr<XServer> LauncherRun::server_;

// What the launcher writes when the ROM was found and nothing was changed. Tests compare the whole
// file, so the order of the lines counts as well as their values.
const std::string DEFAULT_INI = "rom=quendrill.gb\nbios=\nhardware=0\nview=0\nscale=0\nfullscreen=0\nswap_ab=0\n"
                                "save=1\ninterpreter=0\nuncapped=0\nmods=\ndump=0\nstage=0\n";

// The thirteen lines of `out` with one of them replaced.
std::string ini_with(const std::string &line, std::string out = DEFAULT_INI)
{
    std::string key = line.substr(0, line.find('=') + 1);
    size_t at = out.find("\n" + key) + 1;
    size_t end = out.find('\n', at);
    return out.replace(at, end - at, line);
}

TEST_F(LauncherRun, ScriptedRuns)
{
    const std::optional<std::string> ABSENT;
    enum { NO_ROM, SUPPORTED, OTHER, NOT_A_ROM, SUPPORTED_AND_BIOS };
    struct Case {
        const char *name;
        int files;                          // quendrill.gb (and sgb.sfc) in the working folder
        std::optional<std::string> before;  // launcher.ini before the run
        const char *keys;
        const char *args;
        std::optional<std::string> after;   // launcher.ini after the run (ABSENT: no file)
        std::vector<Probe> texts;
        std::vector<Pixel> pixels;
    } cases[] = {
        {"empty script quits with a picture and no file",
         NO_ROM, ABSENT, "", "--launcher", ABSENT,
         {{16, 9, "QUENDRILL RECOMP", UI_ACCENT, 3},
          {351, 12, "FOR QUENDRILL TINDERMARK! (1994)", UI_TEXT},
          {16, 69, "GAME ROM", UI_TEXT},
          {100, 69, "MISSING", UI_BG},
          {172, 69, "(NONE - BROWSE OR DROP A FILE HERE)", UI_DIM},
          {100, 95, "NOT SET", UI_BG},
          {16, 167, "REQUIRED: QUENDRILL TINDERMARK! (USA, EUROPE) (SGB ENHANCED).GB", UI_ERROR},
          {centred("SUPER GAME BOY"), 192, "SUPER GAME BOY", UI_TEXT},
          {211, 314, "PLAY (NEED ROM)", UI_TEXT},
          {16, 335, "SELECT THE GAME ROM WITH BROWSE, OR DROP IT ONTO THIS WINDOW", UI_ACCENT},
          {16, 347, "\x03\x04 SELECT", UI_DIM}},
         {{10, 62, UI_ROW_SEL}, {96, 67, UI_ERROR}, {200, 310, UI_BUTTON}, {0, 0, UI_BAND}, {0, 50, UI_BG}}},
        {"stored settings are shown",
         SUPPORTED, std::string("view=1\nscale=3\n"), "", "--launcher", std::string("view=1\nscale=3\n"),
         {{centred("16:9 FRAME"), 204, "16:9 FRAME", UI_TEXT},
          {centred("3X"), 216, "3X", UI_TEXT},
          {100, 69, "OK", UI_BG},
          {16, 167, "OPTIONAL: A SUPER GAME BOY BIOS (.SFC) ADDS THE SGB'S SNES SOUND EFFECTS", UI_DIM},
          {16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK},
          {244, 314, "PLAY", UI_TEXT}},
         {{200, 315, UI_PLAY}, {196, 308, UI_TEXT}}},
        {"enter with the supported ROM starts the game and writes all thirteen lines",
         SUPPORTED, ABSENT, "enter", "--launcher --frames 2", DEFAULT_INI, {}, {}},
        {"window scale wraps from 8X to AUTO",
         SUPPORTED, std::string("scale=8\n"), "up,up,up,up,up,up,right,down,down,down,down,down,down,enter",
         "--launcher --frames 2", ini_with("scale=0"), {}, {}},
        {"window scale wraps from AUTO to 8X",
         SUPPORTED, ABSENT, "up,up,up,up,up,up,left,down,down,down,down,down,down,enter", "--launcher --frames 2",
         ini_with("scale=8"), {}, {}},
        {"start stage steps a world at a time",
         SUPPORTED, ABSENT, "up,pagedown,pagedown,right,pageup,down,enter", "--launcher --frames 2",
         ini_with("stage=8"), {}, {}},
        {"another Game Boy game is shown as one",
         OTHER, ABSENT, "", "--launcher", ABSENT,
         {{100, 69, "OTHER GAME", UI_BG},
          {16, 167, "OTHER GAME: IT RUNS WITHOUT QUENDRILL'S WIDE VIEW, START STAGE AND CHEATS", UI_ACCENT},
          {16, 335, "OTHER GAME - PRESS PLAY TO RUN IT WITHOUT QUENDRILL'S OWN FEATURES", UI_ACCENT},
          {244, 314, "PLAY", UI_TEXT}},
         {{96, 67, UI_ACCENT}, {200, 315, UI_PLAY}}},
        {"another Game Boy game plays",
         OTHER, ABSENT, "enter", "--launcher --frames 2", DEFAULT_INI, {}, {}},
        {"a file that is no Game Boy image is refused",
         NOT_A_ROM, ABSENT, "up,up,enter", "--launcher", ABSENT,
         {{100, 69, "WRONG ROM", UI_BG},
          {16, 167, "NOT A GAME BOY ROM: THE HEADER CHECKSUM IS WRONG OR THE FILE IS TOO SMALL", UI_ERROR},
          {16, 335, "THAT FILE IS NOT A GAME BOY ROM", UI_ERROR}},
         {{10, 62, UI_ROW_SEL}}},
        {"a handheld does not use the BIOS",
         SUPPORTED_AND_BIOS, std::string("hardware=1\n"), "", "--launcher", std::string("hardware=1\n"),
         {{100, 95, "NOT USED", UI_BG}, {16, 167, "ALL FILES READY", UI_DIM}, {172, 95, "sgb.sfc", UI_TEXT}},
         {{96, 93, UI_DIM}}},
        {"play without the ROM says why and selects GAME ROM",
         NO_ROM, ABSENT, "up,up,enter", "--launcher", ABSENT,
         {{16, 335, "PLEASE SELECT THE QUENDRILL ROM FIRST", UI_ERROR}},
         {{10, 62, UI_ROW_SEL}, {200, 310, UI_BUTTON}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        if (c.files == SUPPORTED || c.files == SUPPORTED_AND_BIOS)
            box.put_supported_rom();
        if (c.files == OTHER)
            write_file(box.dir.file("quendrill.gb"), read_file(test_rom("halt.gb")));
        if (c.files == NOT_A_ROM)
            write_file(box.dir.file("quendrill.gb"), std::vector<uint8_t>(32768, 0x55));
        if (c.files == SUPPORTED_AND_BIOS)
            write_file(box.dir.file("sgb.sfc"), minimal_bios());
        if (c.before)
            box.put("launcher.ini", *c.before);
        RunResult r = launch(box, c.keys, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.after)
            EXPECT_EQ(read_text(box.ini()), *c.after);
        else
            EXPECT_FALSE(exists(box.ini()));
        if (c.texts.empty() && c.pixels.empty())
            continue;
        std::vector<uint8_t> raw = read_file(box.shot());
        ASSERT_EQ(raw.size(), 15u + 640 * 360 * 3);
        EXPECT_EQ(std::string(raw.begin(), raw.begin() + 15), "P6\n640 360\n255\n");
        Ppm img = box.picture();
        for (const Probe &p : c.texts)
            EXPECT_TRUE(text_at(img, p.x, p.y, p.text, p.colour, p.scale)) << p.text;
        for (const Pixel &p : c.pixels)
            EXPECT_EQ(img.at(p.x, p.y), RGB(p.colour)) << p.x << "," << p.y;
    }
}

// The ROM found next to an executable whose folder name holds a line break:
// stored, it would break the settings file, so the search leaves it.
TEST_F(LauncherRun, FoundPathsThatCannotBeStoredAreLeft)
{
    QD_POSIX_ONLY("a line break in a folder name");
    Sandbox box;
    const std::string exe_dir = box.dir.file("app\nrom=elsewhere");
    mkdir(exe_dir.c_str(), 0755);
    const std::string exe = exe_dir + "/quendrill-recomp";
    ASSERT_TRUE(copy_program(exe));
    write_file(exe_dir + "/quendrill.gb", read_file(test_rom("timer.gb")));
    box.crc = crc_hex(test_rom("timer.gb"));
    RunResult r = launch(box, "", "--launcher", "", exe);
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 100, 69, "MISSING", UI_BG));
    EXPECT_TRUE(text_at(img, 172, 69, "(NONE - BROWSE OR DROP A FILE HERE)", UI_DIM));
}

// Each rewrite of the cheats file puts these lines first. The tests give their cheats files
// without them, so the header in the result also tells that the file was written.
const std::string CHEATS_HEADER =
    "# Quendrill Recomp cheats, one per line:  on|off  NAME = CODES\n"
    "# CODES: GameShark (8 digits, 01VVLLHH: value VV to RAM HHLL) or Game Genie (ABC-DEF or\n"
    "# ABC-DEF-GHI); several codes separated by spaces or '+'.\n";

// From PLAY, the CHEATS row is five rows down and MOD PACKS four.
const std::string TO_CHEATS = "down,down,down,down,down,enter";
// Both scripts count from PLAY, the row selected at start when the ROM is verified, and wrap
// around the end of the list. A test that uses them therefore needs put_supported_rom() first, and
// a new row in between changes the counts.
const std::string TO_MODS = "down,down,down,down,enter";

time_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The options are kept however the launcher is left, and the file is
// written only when it would say something else: a player who changed
// nothing, or changed a value back, finds it byte for byte as it was.
TEST_F(LauncherRun, LeavingKeepsTheOptionsAndWritesOnlyAChange)
{
    const std::optional<std::string> ABSENT;
    const std::string by_hand = "scale=3\nunknown=1\n";
    struct Case {
        const char *name;
        std::optional<std::string> before;
        std::string keys;
        const char *args;
        std::optional<std::string> after; // ABSENT: no file
        bool written;
    } cases[] = {
        {"escape after a change keeps it", by_hand, "up,up,up,right,left,left,esc", "--launcher",
         ini_with("interpreter=1", ini_with("scale=3")), true},
        {"a change undone, then escape: byte for byte", by_hand, "up,up,up,right,left,esc", "--launcher", by_hand,
         false},
        {"QUIT after a change", ABSENT, "up,up,up,up,up,up,right,down,down,down,down,down,down,down,enter",
         "--launcher", ini_with("scale=1"), true},
        {"QUIT without a change writes nothing", ABSENT, "down,enter", "--launcher", ABSENT, false},
        {"the key script's end leaves like QUIT", by_hand, "up,up,up,up,up,up,left", "--launcher",
         ini_with("scale=2"), true},
        {"the dump switched in the mod-pack screen", ABSENT, TO_MODS + ",enter,esc,esc", "--launcher",
         ini_with("dump=1"), true},
        {"PLAY with a file that says it all already leaves it", DEFAULT_INI, "enter", "--launcher --frames 2",
         DEFAULT_INI, false},
        {"PLAY fills out a partial file", by_hand, "enter", "--launcher --frames 2", ini_with("scale=3"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.put_supported_rom();
        const time_t old = 1000000000;
        if (c.before) {
            box.put("launcher.ini", *c.before);
            const struct timespec times[2] = {{old, 0}, {old, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, box.ini().c_str(), times, 0), 0);
        }
        RunResult r = launch(box, c.keys, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.after)
            EXPECT_EQ(read_text(box.ini()), *c.after);
        else
            EXPECT_FALSE(exists(box.ini()));
        if (c.before) {
            EXPECT_EQ(mtime_of(box.ini()) != old, c.written);
        }
    }
}

TEST_F(LauncherRun, CheatsScreenAddsACodeWithAName)
{
    Sandbox box;
    box.put_supported_rom();
    // the code is stored in capitals, the name as typed
    RunResult r = launch(box, TO_CHEATS + ",down,down,enter,text:01ff34c2,enter,text:Infinite_energy,enter");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(box.cheats()), CHEATS_HEADER + "off NEVER LOSE A BOUT = 008-DDB-EAE\n"
                                                       "off FREEZE STAGE TIMER = 00F-ECE-EAE\n"
                                                       "on Infinite energy = 01FF34C2\n");
    EXPECT_FALSE(exists(box.ini())); // the screen closed, then the launcher quit
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 16, 11, "CHEATS", UI_ACCENT, 2));
    EXPECT_TRUE(text_at(img, 52, 88, "Infinite energy", UI_TEXT));
    EXPECT_TRUE(text_at(img, 20, 89, " ON", UI_BG));
    EXPECT_EQ(img.at(18, 88), RGB(UI_ACCENT));
    EXPECT_TRUE(text_at(img, 300, 88, "01FF34C2", UI_DIM));
    EXPECT_EQ(img.at(10, 84), RGB(UI_ROW_SEL)); // the new entry is selected
    EXPECT_TRUE(text_at(img, 16, 266, "ADD CODE...", UI_TEXT));
}

TEST_F(LauncherRun, CheatsFileIsWrittenOnlyAfterAChange)
{
    const std::string by_hand = "# mine\r\n\r\n  on A = 01FF34C2  \r\nnot a cheat =\r\non B = 015477D1\r\n# the end";
    const std::string too_large = "#" + std::string(1 << 20, 'x') + "\n";
    struct Case {
        const char *name;
        std::string file;   // cheats.txt before
        std::string keys;   // from the main screen
        std::string after;  // cheats.txt after
        Probe seen;         // in the last picture
    } cases[] = {
        {"unchanged list", "on A = 01FF34C2\n", TO_CHEATS + ",esc", "on A = 01FF34C2\n",
         {16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK}},
        {"toggled entry", "on A = 01FF34C2\n", TO_CHEATS + ",enter,esc", "off A = 01FF34C2\n",
         {16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK}},
        {"hand-written file: only the toggled line changes", by_hand, TO_CHEATS + ",enter,esc",
         "# mine\r\n\r\n  off A = 01FF34C2  \r\nnot a cheat =\r\non B = 015477D1\r\n# the end",
         {16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK}},
        {"file too large to read, entry toggled", too_large, TO_CHEATS + ",enter,esc", too_large,
         {16, 335, "CANNOT READ THE CHEATS FILE - CHEAT CHANGES WILL NOT BE SAVED", UI_ERROR}},
        {"empty code", "on A = 01FF34C2\n", TO_CHEATS + ",down,enter,enter", "on A = 01FF34C2\n",
         {16, 282, "NO CODE ENTERED", UI_ERROR}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.put_supported_rom();
        box.put("cheats.txt", c.file);
        RunResult r = launch(box, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(box.cheats()), c.after);
        EXPECT_TRUE(text_at(box.picture(), c.seen.x, c.seen.y, c.seen.text, c.seen.colour)) << c.seen.text;
    }
}

// A FIFO named like the cheats file is neither opened (it would block the
// launcher until something writes to it) nor replaced.
TEST_F(LauncherRun, CheatsFileThatIsAFifoIsReportedAndKept)
{
    QD_POSIX_ONLY("FIFOs");
    Sandbox box;
    box.put_supported_rom();
    ASSERT_EQ(mkfifo(box.cheats().c_str(), 0600), 0);
    RunResult r = launch(box, TO_CHEATS + ",enter,esc");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(box.cheats().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(text_at(box.picture(), 16, 335, "CANNOT READ THE CHEATS FILE - CHEAT CHANGES WILL NOT BE SAVED",
                        UI_ERROR));
}

// A cheats file longer than the list: the screen edits the first 64 and says
// so; the others stay in the file.
TEST_F(LauncherRun, CheatsBeyondTheListStayInTheFile)
{
    Sandbox box;
    box.put_supported_rom();
    std::string file;
    for (int i = 0; i < 66; i++)
        file += "off C" + std::to_string(i) + " = 01FF34C2\n";
    box.put("cheats.txt", file);
    RunResult r = launch(box, TO_CHEATS + ",enter"); // C0 on; the script's end closes the screen
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = "on C0 = 01FF34C2\n";
    for (int i = 1; i < 66; i++)
        want += "off C" + std::to_string(i) + " = 01FF34C2\n";
    EXPECT_EQ(read_text(box.cheats()), want);
    std::string where = "SAVED IN " + box.cheats() + " - ITS CHEATS AFTER THE 64TH STAY THERE, UNSHOWN";
    if (where.size() > 102)
        where = "..." + where.substr(where.size() - 99);
    EXPECT_TRUE(text_at(box.picture(), 16, 328, where, UI_DIM)) << where;
}

// Mod packs A, B and C, plus what must not be listed.
void put_packs(const Sandbox &box, const std::vector<std::string> &names)
{
    // The mods folder has to come first, since mkdir makes one level only. A name may hold
    // characters the launcher will not list; the file system takes them.
    mkdir(box.dir.file("mods").c_str(), 0755);
    for (const std::string &n : names)
        mkdir(box.dir.file("mods/" + n).c_str(), 0755);
}

TEST_F(LauncherRun, ModPackScreenOrdersByPriority)
{
    // A on, C on, B on: 1 A, 2 C, 3 B; Right on C: 1 A, 2 B, 3 C (C stays selected)
    const std::string ordered = TO_MODS + ",enter,down,down,enter,down,enter,up,right";
    Sandbox look;
    put_packs(look, {"A", "B", "C", "_dump", "x|y"});
    look.put("mods/notes.txt", "not a pack");
    look.put("mods/A/pack.ini", "name=HD Sprites\nauthor=Kim\nscale=4\n");
    for (const char *dir : {"mods/A/tiles", "mods/A/border"})
        mkdir(look.dir.file(dir).c_str(), 0755);
    for (const char *file : {"mods/A/tiles/1.png", "mods/A/tiles/2.PNG", "mods/A/border/border.png"})
        look.put(file, "");
    look.put("mods/C/pack.ini", "description=Sharper sprites for the arena.\n");
    look.put_supported_rom();
    RunResult r = launch(look, ordered, "--launcher --mods-dir mods");
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = look.picture();
    EXPECT_TRUE(text_at(img, 16, 11, "MOD PACKS", UI_ACCENT, 2));
    EXPECT_TRUE(text_at(img, 150, 13, "mods", UI_DIM));
    EXPECT_TRUE(text_at(img, 52, 43, "1. HD Sprites", UI_TEXT));
    EXPECT_TRUE(text_at(img, 52, 53, "BY Kim  4X  2 TILES  HD BORDER  0 BORDER TILES  0 AUDIO", UI_DIM));
    EXPECT_TRUE(text_at(img, 16, 330, "Sharper sprites for the arena.", UI_TEXT)); // C's, selected
    EXPECT_TRUE(text_at(img, 52, 67, "2. B", UI_TEXT));
    EXPECT_TRUE(text_at(img, 52, 91, "3. C", UI_TEXT));
    EXPECT_TRUE(text_at(img, 20, 93, " ON", UI_BG));
    EXPECT_EQ(img.at(10, 88), RGB(UI_ROW_SEL));  // C selected
    EXPECT_EQ(img.at(10, 40 + 24 * 3 + 2), RGB(UI_BG)); // no fourth line: "x|y" is not offered
    EXPECT_TRUE(text_at(img, 16, 240, "DUMP FOR MODDING", UI_TEXT));

    // then A off: it becomes the first disabled line, B and C move up; PLAY
    Sandbox play;
    put_packs(play, {"A", "B", "C"});
    play.put_supported_rom();
    r = launch(play, ordered + ",up,up,enter,esc,up,up,up,up,enter", "--launcher --mods-dir mods --frames 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(play.ini()), ini_with("mods=B|C"));
}

TEST_F(LauncherRun, ModPackScreenRefusesASeventeenthPack)
{
    Sandbox box;
    std::vector<std::string> names;
    std::string list;
    for (int i = 1; i <= 17; i++) {
        char n[8];
        snprintf(n, sizeof n, "p%02d", i);
        names.push_back(n);
        if (i <= 16)
            list += std::string(list.empty() ? "" : "|") + n;
    }
    put_packs(box, names);
    box.put_supported_rom();
    box.put("launcher.ini", ini_with("mods=" + list));
    std::string keys = TO_MODS;
    for (int i = 0; i < 16; i++)
        keys += ",down";
    RunResult r = launch(box, keys + ",enter", "--launcher --mods-dir mods");
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 16, 330, "AT MOST 16 MOD PACKS CAN BE ON - TURN ONE OFF FIRST", UI_ERROR));
    EXPECT_TRUE(text_at(img, 52, 53 + 24 * 7 - 10, "p17", UI_TEXT)); // still off, last visible line
    EXPECT_TRUE(text_at(img, 20, 53 + 24 * 7 - 8, "OFF", UI_BG));
}

// Without --mods-dir, packs are looked for in "mods" of the data folder
// (beside launcher.ini: the sandbox here), then in "mods" beside the
// program; a pack in the data folder hides one of the same name beside the
// program. The launcher names the data folder's, and its dump goes there.
TEST_F(LauncherRun, ModPacksLiveInTheDataFolderThenBesideTheProgram)
{
    Sandbox box;
    box.put_supported_rom();
    const std::string app = box.dir.file("app");
    mkdir(app.c_str(), 0755);
    const std::string exe = app + "/quendrill-recomp";
    ASSERT_TRUE(copy_program(exe));
    for (const char *dir : {"mods", "mods/Shared", "mods/Mine", "app/mods", "app/mods/Shared", "app/mods/Old"})
        mkdir(box.dir.file(dir).c_str(), 0755);
    box.put("mods/Shared/pack.ini", "name=Data copy\n");
    box.put("app/mods/Shared/pack.ini", "name=Program copy\n");

    RunResult r = launch(box, TO_MODS, "--launcher", "", exe);
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 150, 13, ui_fit(box.dir.file("mods").c_str(), 78), UI_DIM));
    EXPECT_TRUE(text_at(img, 52, 43, "Mine", UI_TEXT));
    EXPECT_TRUE(text_at(img, 52, 53, "  0X  0 TILES  0 BORDER TILES  0 AUDIO", UI_DIM));
    EXPECT_TRUE(text_at(img, 52, 67, "Old", UI_TEXT));
    EXPECT_TRUE(text_at(img, 52, 77, "  0X  0 TILES  0 BORDER TILES  0 AUDIO  (BESIDE THE PROGRAM)", UI_DIM));
    EXPECT_TRUE(text_at(img, 52, 91, "Data copy", UI_TEXT));
    EXPECT_EQ(img.at(10, 40 + 24 * 3 + 2), RGB(UI_BG)); // the program's Shared is hidden

    // the same search at start-up, with or without the launcher
    const std::string env = "QD_LAUNCHER_CONFIG=" + shell_quote(box.ini()) + " QD_EXPECT_CRC32=" + box.crc + " ";
    r = run_command(env + shell_quote(exe) + " --interp --headless --no-save --frames 2 --mod Shared --mod Old " +
                    "--mod Gone " + shell_quote(box.dir.file("quendrill.gb")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mod pack \"Data copy\" by unknown"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mod pack \"Old\" by unknown"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mods: no pack \"Gone\" in " + box.dir.file("mods") + " or " +
                         program_path_text(app + "/") + "mods\n"),
              std::string::npos)
        << r.err;

    // the launcher's dump switch writes into the data folder's mods
    box.put("launcher.ini", ini_with("interpreter=1", ini_with("dump=1")));
    r = launch(box, "enter", "--launcher --frames 2", "", exe);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(box.dir.file("mods/_dump/audio_log.txt"))) << r.err;
    EXPECT_FALSE(exists(app + "/mods/_dump"));
}

// Opening the mod-pack screen makes the folder it tells the player to use.
TEST_F(LauncherRun, ModPackScreenMakesTheDataFolderItNames)
{
    Sandbox box;
    box.put_supported_rom();
    RunResult r = launch(box, TO_MODS);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    EXPECT_TRUE(stat(box.dir.file("mods").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 150, 13, ui_fit(box.dir.file("mods").c_str(), 78), UI_DIM));
    EXPECT_TRUE(text_at(img, 16, 64, "PUT EACH PACK IN ITS OWN FOLDER INSIDE THE MODS FOLDER SHOWN ABOVE.", UI_DIM));
}

// A stand-in for the desktop's dialog program: records its arguments, then
// answers with a path (or cancels).
void put_dialog(const Sandbox &box, const std::string &answer, int status)
{
    // The script writes each argument on a line of its own, prints the answer in every case and
    // ends with the given status. It uses shell built-ins alone, because the PATH it inherits has
    // no other programs in it.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                               shell_quote(box.dir.file("args.txt")) + "\nprintf '%s\\n' " + shell_quote(answer) +
                               "\nexit " + std::to_string(status) + "\n";
    box.put("bin/zenity", script);
    chmod(box.dir.file("bin/zenity").c_str(), 0755);
}

TEST_F(LauncherRun, DialogProgramAnswersTheBrowseButton)
{
    QD_POSIX_ONLY("zenity and kdialog (Windows has its own dialog)");
    struct Case {
        const char *name;
        int status;
        Probe seen;
    } cases[] = {
        {"a file chosen", 0, {16, 335, "ROM OK - CHECKSUM MATCHES", UI_OK}},
        {"cancelled", 1, {16, 335, "SELECT THE GAME ROM WITH BROWSE, OR DROP IT ONTO THIS WINDOW", UI_ACCENT}},
        {"the program cannot show itself: the launcher's browser instead", 255,
         {16, 11, "SELECT THE QUENDRILL ROM", UI_ACCENT, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.put_supported_rom("picked.gb");
        // the current path is handed to the dialog as one argument, never to a shell
        const std::string current = box.dir.file("$(touch pwned) 'x'.gb");
        box.put("launcher.ini", "rom=" + current + "\n");
        put_dialog(box, box.dir.file("picked.gb"), c.status);
        RunResult r = launch(box, "enter");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string args = read_text(box.dir.file("args.txt"));
        EXPECT_NE(args.find("--title=Select the Quendrill ROM\n"), std::string::npos) << args;
        EXPECT_NE(args.find("--filename=" + current + "\n"), std::string::npos) << args;
        EXPECT_FALSE(exists(box.dir.file("pwned")));
        EXPECT_TRUE(text_at(box.picture(), c.seen.x, c.seen.y, c.seen.text, c.seen.colour, c.seen.scale))
            << c.seen.text;
    }
}

TEST_F(LauncherRun, KdialogWhenThereIsNoZenity)
{
    QD_POSIX_ONLY("zenity and kdialog (Windows has its own dialog)");
    Sandbox box;
    box.put_supported_rom("picked.gb");
    box.put("launcher.ini", "bios=-rf.sfc\n"); // relative, and it looks like an option
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                               shell_quote(box.dir.file("args.txt")) + "\nprintf '%s\\n' " +
                               shell_quote(box.dir.file("picked.gb")) + "\n";
    box.put("bin/kdialog", script);
    chmod(box.dir.file("bin/kdialog").c_str(), 0755);
    RunResult r = launch(box, "down,enter"); // the BIOS row's BROWSE...
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(box.dir.file("args.txt")),
              "--title\nSelect the Super Game Boy BIOS\n--getopenfilename\n./-rf.sfc\n"
              "*.sfc *.smc *.bin|Super Game Boy BIOS (*.sfc;*.smc;*.bin)\n*|All files\n");
    EXPECT_TRUE(text_at(box.picture(), 16, 335, "THAT FILE IS NOT A SUPER GAME BOY BIOS", UI_ERROR));
}

TEST_F(LauncherRun, WithoutADialogProgramTheLauncherBrowses)
{
    QD_POSIX_ONLY("the browser that stands in for zenity and kdialog (Windows has its own dialog)");
    Sandbox look;
    look.put_supported_rom("picked.gb");
    look.put("readme.txt", "not shown: the ROM filter hides it");
    RunResult r = launch(look, "enter");
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = look.picture();
    EXPECT_TRUE(text_at(img, 16, 11, "SELECT THE QUENDRILL ROM", UI_ACCENT, 2));
    EXPECT_TRUE(text_at(img, 52, 57, "(PARENT FOLDER)", UI_DIM));
    EXPECT_TRUE(text_at(img, 52, 77, "bin/", UI_TEXT));
    EXPECT_TRUE(text_at(img, 52, 97, "picked.gb", UI_TEXT));
    EXPECT_EQ(img.at(20, 117), RGB(UI_BG)); // nothing after it

    Sandbox pick;
    pick.put_supported_rom("picked.gb");
    r = launch(pick, "enter,down,down,enter");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(text_at(pick.picture(), 16, 335, "ROM OK - CHECKSUM MATCHES", UI_OK));
    EXPECT_TRUE(text_at(pick.picture(), 100, 69, "OK", UI_BG));
}

// The browser keeps the case of names (Rom.gb and rom.gb are two files),
// shows sizes, opens where the file chosen before is (the ROM's folder for a
// BIOS not chosen yet) with that file selected, and its Tab hint says what
// Tab will do.
TEST_F(LauncherRun, BrowserShowsNamesAsTheyAreWhereTheFileIs)
{
    QD_POSIX_ONLY("the browser that stands in for zenity and kdialog (Windows has its own dialog)");
    struct Case {
        const char *name;
        std::string keys;
        std::vector<Probe> texts;
        int selected_y; // a pixel of the highlighted line
    } cases[] = {
        {"the ROM's folder, the ROM selected", "down,down,enter",
         {{16, 11, "SELECT THE QUENDRILL ROM", UI_ACCENT, 2},
          {52, 77, "Sub/", UI_TEXT},
          {52, 97, "picked.gb", UI_TEXT},
          {52, 117, "Rom.gb", UI_TEXT},
          {52, 137, "rom.gb", UI_TEXT},
          {620 - 35, 97, "1.0 MB", UI_DIM},
          {620 - 29, 117, "32 KB", UI_DIM},
          {620 - 29, 137, "300 B", UI_DIM},
          {16, 296, "SHOWING: GAME BOY ROM (*.GB;*.GBC)", UI_DIM},
          {16, 344, "\x03\x04 SELECT  ENTER/A: OPEN  BACKSPACE: UP  TAB: ALL FILES  ESC/B: CANCEL", UI_DIM}},
         117},
        {"Tab: all files, and the hint goes back to the ROMs", "down,down,enter,tab",
         {{52, 97, "Notes.TXT", UI_TEXT},
          {620 - 17, 97, "4 B", UI_DIM},
          {52, 157, "rom.gb", UI_TEXT},
          {16, 296, "SHOWING: ALL FILES", UI_DIM},
          {16, 344, "\x03\x04 SELECT  ENTER/A: OPEN  BACKSPACE: UP  TAB: ONLY ROMS  ESC/B: CANCEL", UI_DIM}},
         137}, // Rom.gb still selected
        {"the BIOS, none chosen yet: the ROM's folder", "down,down,down,enter",
         {{16, 11, "SELECT THE SUPER GAME BOY BIOS", UI_ACCENT, 2},
          {52, 77, "Sub/", UI_TEXT},
          {52, 57, "(PARENT FOLDER)", UI_DIM},
          {16, 344, "\x03\x04 SELECT  ENTER/A: OPEN  BACKSPACE: UP  TAB: ALL FILES  ESC/B: CANCEL", UI_DIM}},
         57},
        {"the BIOS's list with all files", "down,down,down,enter,tab",
         {{52, 137, "Rom.gb", UI_TEXT},
          {16, 344, "\x03\x04 SELECT  ENTER/A: OPEN  BACKSPACE: UP  TAB: ONLY BIOS FILES  ESC/B: CANCEL", UI_DIM}},
         57},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const std::string games = box.dir.file("Games");
        mkdir(games.c_str(), 0755);
        mkdir((games + "/Sub").c_str(), 0755);
        write_file(games + "/picked.gb", std::vector<uint8_t>(1 << 20, 0));
        write_file(games + "/Rom.gb", read_file(test_rom("halt.gb"))); // another game: PLAY is selected
        write_file(games + "/rom.gb", std::vector<uint8_t>(300, 0));
        box.put("Games/Notes.TXT", "hi!\n");
        box.put("launcher.ini", "rom=" + games + "/Rom.gb\n");
        RunResult r = launch(box, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        Ppm img = box.picture();
        EXPECT_TRUE(text_at(img, 16, 38, games, UI_DIM)) << games;
        for (const Probe &p : c.texts)
            EXPECT_TRUE(text_at(img, p.x, p.y, p.text, p.colour, p.scale)) << p.text;
        EXPECT_EQ(img.at(10, c.selected_y), RGB(UI_ROW_SEL));
    }
}

// Each case writes settings, presses PLAY at once and judges the game by the size of its window
// and by what it prints to stderr, so it covers the whole way from the settings file to the
// running game.
TEST_F(LauncherRun, PlayHandsTheOptionsToTheGame)
{
    enum { NO_BIOS, VALID_BIOS, NOT_A_BIOS }; // sgb.sfc, found at the launcher's start
    struct Case {
        const char *settings;
        int bios;
        // The handheld case has the 16:9 frame of 256 x 144, the Super Game Boy cases 256 x 224.
        // The window is that times the scale: 3 gives 768 x 672.
        int width, height; // of the game window at its start-up scale
        bool recompiled;
        bool no_bios_note; // the game runs the Super Game Boy without its BIOS
    } cases[] = {
        {"hardware=1\nview=1\nscale=2\ninterpreter=1\n", VALID_BIOS, 2 * 256, 2 * 144, false, false}, // handheld
        {"hardware=0\nview=0\nscale=3\n", NO_BIOS, 3 * 256, 3 * 224, true, true}, // Super Game Boy screen
        {"hardware=0\nscale=2\n", VALID_BIOS, 2 * 256, 2 * 224, true, false},
        // picked in the dialog and stored although invalid: never handed to the game
        {"hardware=0\nscale=2\nbios=sgb.sfc\n", NOT_A_BIOS, 2 * 256, 2 * 224, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        Sandbox box;
        box.put_supported_rom();
        box.put("launcher.ini", c.settings);
        if (c.bios == VALID_BIOS)
            write_file(box.dir.file("sgb.sfc"), minimal_bios());
        if (c.bios == NOT_A_BIOS)
            box.put("sgb.sfc", "not a BIOS");
        RunResult r = launch(box, "enter", "--launcher --frames 3",
                             "QD_WINDOW_SHOT=" + shell_quote(box.dir.file("game.ppm")));
        EXPECT_EQ(r.status, 0) << r.err;
        Ppm game = read_ppm(box.dir.file("game.ppm"));
        EXPECT_EQ(game.w, c.width);
        EXPECT_EQ(game.h, c.height);
        // Comparing two truth values tests both directions: the word has to be there when the
        // recompiled code should run and must be absent when interpreter=1 is set.
        EXPECT_EQ(r.err.find("recompiled") != std::string::npos, c.recompiled) << r.err;
        EXPECT_EQ(r.err.find("note: no Super Game Boy BIOS found") != std::string::npos, c.no_bios_note) << r.err;
        // This matters for the last case: an invalid BIOS that was passed on would be refused by
        // the game with this message. The launcher has to leave it out, and the game then prints
        // the note about no BIOS being found.
        EXPECT_EQ(r.err.find("cannot use SGB BIOS"), std::string::npos) << r.err;
    }
}

// What start-up reports only on standard error does not keep the game from
// starting: the codes before a bad one still take effect, a pack that has
// gone is skipped. (The status line that says so: LauncherLoop.)
TEST_F(LauncherRun, PlayStartsDespiteABadCheatOrAMissingPack)
{
    struct Case {
        const char *name;
        const char *cheats; // cheats.txt, or null
        const char *mods;   // the settings' mods line
        std::vector<std::string> err_has;
    } cases[] = {
        {"a cheat that does not decode after one that does", "on Half = 01FF34C2 XYZ\n", "mods=",
         {"cheat \"01FF34C2 XYZ\": NOT A CODE: XYZ\n", "cheats: 1 on (F8 toggles)\n"}},
        {"a pack that has gone", nullptr, "mods=gone", {"mods: no pack \"gone\" in mods\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.put_supported_rom();
        mkdir(box.dir.file("mods").c_str(), 0755);
        if (c.cheats)
            box.put("cheats.txt", c.cheats);
        box.put("launcher.ini", std::string(c.mods) + "\n");
        RunResult r = launch(box, "enter", "--launcher --mods-dir mods --frames 2");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(box.ini()), ini_with(c.mods)); // PLAY went through: all thirteen lines
        for (const std::string &want : c.err_has)
            EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
}

// A ROM that enables its RAM, writes a byte and idles: a run that may save
// leaves a .sav beside it.
std::vector<uint8_t> saving_rom(void)
{
    std::vector<uint8_t> img(32768, 0);
    const uint8_t code[] = {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x5A, 0xEA, 0x00, 0xA0, 0xAF, 0xEA, 0x00, 0x00,
                            0x18, 0xFE};
    memcpy(&img[0x100], code, sizeof code);
    img[0x149] = 1; // 2 KiB of RAM
    return img;
}

// Run options on the command line win over launcher.ini, which keeps its
// own values for the next launcher run.
TEST_F(LauncherRun, CommandLineOptionsWinOverTheSettings)
{
    const std::string ini = ini_with("scale=2");
    struct Case {
        const char *args;
        bool saved;      // the game wrote its battery RAM
        bool recompiled;
        int width, height; // of the game window
    } cases[] = {
        {"", true, true, 2 * 256, 2 * 224}, // the file's values: save, recompile, 2X Super Game Boy
        {"--no-save", false, true, 2 * 256, 2 * 224},
        {"--interp", true, false, 2 * 256, 2 * 224},
        {"--scale 1", true, true, 256, 224},
        {"--dmg --view frame", true, true, 2 * 256, 2 * 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Sandbox box;
        write_file(box.dir.file("quendrill.gb"), saving_rom());
        box.crc = crc_hex(box.dir.file("quendrill.gb"));
        box.put("launcher.ini", ini);
        RunResult r = launch(box, "enter", std::string("--launcher --frames 3 ") + c.args,
                             "QD_WINDOW_SHOT=" + shell_quote(box.dir.file("game.ppm")));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(exists(box.dir.file("quendrill.sav")), c.saved);
        EXPECT_EQ(r.err.find("recompiled") != std::string::npos, c.recompiled) << r.err;
        Ppm game = read_ppm(box.dir.file("game.ppm"));
        EXPECT_EQ(game.w, c.width);
        EXPECT_EQ(game.h, c.height);
        EXPECT_EQ(read_text(box.ini()), ini);
    }
}

// A settings file that is there but cannot be read is never replaced by the
// defaults the launcher showed instead; the status line says so. An empty
// one holds nothing to lose.
TEST_F(LauncherRun, SettingsFileThatCannotBeReadIsKept)
{
    const std::string large = "scale=3\n" + std::string(70000, '#') + "\n";
    struct Case {
        const char *name;
        void (*make)(const Sandbox &box, const std::string &large);
        bool kept;
    } cases[] = {
        {"larger than 64 KiB", [](const Sandbox &b, const std::string &l) { b.put("launcher.ini", l); }, true},
        {"a folder", [](const Sandbox &b, const std::string &) { mkdir(b.ini().c_str(), 0755); }, true},
        {"a FIFO", [](const Sandbox &b, const std::string &) { mkfifo(b.ini().c_str(), 0600); }, true},
        {"empty", [](const Sandbox &b, const std::string &) { b.put("launcher.ini", ""); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.put_supported_rom();
        c.make(box, large);
        RunResult r = launch(box, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_at(box.picture(), 16, 335, "CANNOT READ THE SETTINGS FILE - SETTINGS WILL NOT BE SAVED",
                          UI_ERROR),
                  c.kept);

        r = launch(box, "enter", "--launcher --frames 2");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string warning =
            "warning: launcher settings " + box.ini() + " could not be read, so they are not replaced\n";
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.kept) << r.err;
        struct stat st;
        ASSERT_EQ(stat(box.ini().c_str(), &st), 0);
        if (strcmp(c.name, "a folder") == 0)
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        else if (strcmp(c.name, "a FIFO") == 0)
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        else
            EXPECT_EQ(read_text(box.ini()), c.kept ? large : DEFAULT_INI);
        if (!c.kept)
            continue;

        // a change and QUIT: kept for the run, not written over the file
        r = launch(box, "up,up,up,right,down,down,down,down,enter");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        if (strcmp(c.name, "larger than 64 KiB") == 0) {
            EXPECT_EQ(read_text(box.ini()), large);
        }
    }

    // with the cheats file unreadable too, one line says both
    Sandbox both;
    both.put_supported_rom();
    both.put("launcher.ini", large);
    both.put("cheats.txt", "#" + std::string(1 << 20, 'x') + "\n");
    RunResult r = launch(both, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(text_at(both.picture(), 16, 335,
                        "CANNOT READ THE SETTINGS AND CHEATS FILES - CHANGES WILL NOT BE SAVED", UI_ERROR));
}

// A build made without a ROM accepts none: it says how to make one that does
// instead of asking for the checksum 00000000.
TEST_F(LauncherRun, ABuildWithoutARomSaysHowToMakeOne)
{
    if (expected_rom_crc32() != 0)
        GTEST_SKIP() << "this build was made for a ROM";
    Sandbox box;
    box.put_supported_rom();
    box.crc = ""; // the build's own: none
    RunResult r = launch(box, "");
    EXPECT_EQ(r.status, 0) << r.err;
    Ppm img = box.picture();
    EXPECT_TRUE(text_at(img, 100, 69, "OTHER GAME", UI_BG));
    EXPECT_TRUE(
        text_at(img, 16, 167, "BUILT WITHOUT A ROM: GAMES RUN WITHOUT QUENDRILL'S WIDE VIEW, STAGE AND CHEATS", UI_ACCENT));
}

// Waits (up to 10 s) until the picture the launcher keeps rewriting under
// QD_LAUNCHER_STAY satisfies the check.
template <typename Check>
bool picture_becomes(const Sandbox &box, Check check)
{
    for (int i = 0; i < 200; i++) {
        Ppm img = box.picture();
        // A picture that is not there yet or does not match yet is no failure; it is read again 50
        // ms later. 200 rounds of 50 ms make the 10 seconds, plus the time for reading.
        if (img.w == UI_W && check(img))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The mouse, through the window's 2x integer scaling: clicks in window
// pixels land on the framebuffer areas drawn at half those coordinates.
TEST_F(LauncherRun, MouseClicksWheelAndSubScreens)
{
    Sandbox box;
    box.put_supported_rom();
    const std::string pidfile = box.dir.file("pid");
    const std::string start = "cd " + shell_quote(box.dir.path) + " && " + server_->env() + "HOME=" +
                              shell_quote(box.dir.path) + " PATH=" + shell_quote(box.bin()) +
                              " QD_LAUNCHER_CONFIG=" + shell_quote(box.ini()) + " QD_LAUNCHER_KEYS= QD_LAUNCHER_STAY=1" +
                              " QD_LAUNCHER_SHOT=" + shell_quote(box.shot()) + " QD_EXPECT_CRC32=" + box.crc +
                              " /usr/bin/timeout 60 " + shell_quote(QD_BINARY) + " --launcher --frames 2 >" +
                              shell_quote(box.dir.file("log")) + " 2>&1 & echo $! >" + shell_quote(pidfile);
    ASSERT_EQ(system(start.c_str()), 0);
    KillOnExit stop{pidfile}; // the launcher, however the test ends
    const std::string xdo = "DISPLAY=" + server_->program_display() + " /usr/bin/timeout 10 xdotool ";
    // the launcher's own window, by the process that timeout started: other
    // tests' launchers may share the display
    const std::string timeout_pid = read_text(pidfile).substr(0, read_text(pidfile).find('\n'));
    std::string program_pid;
    for (int i = 0; i < 100 && program_pid.empty(); i++) {
        program_pid = run_command("pgrep -P " + timeout_pid).out;
        program_pid = program_pid.substr(0, program_pid.find('\n'));
        if (program_pid.empty())
            usleep(20 * 1000);
    }
    ASSERT_FALSE(program_pid.empty());
    auto click = [&](int x, int y, int button = 1) {
        const std::string cmd = xdo + "search --sync --all --pid " + program_pid +
                                " --name 'Quendrill Recomp - Launcher' mousemove --window %1 " +
                                std::to_string(2 * x + 1) + " " + std::to_string(2 * y + 1) + " click " +
                                std::to_string(button);
        return run_command(cmd).status == 0;
    };
    auto shows = [](int x, int y, const std::string &text, uint32_t colour, int scale = 1) {
        return [=](const Ppm &img) { return text_at(img, x, y, text, colour, scale); };
    };
    const int scale_y = 189 + 12 * 2; // WINDOW SCALE row
    ASSERT_TRUE(picture_becomes(box, shows(16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK)));
    ASSERT_TRUE(click(300, scale_y + 5));                 // its value: next
    EXPECT_TRUE(picture_becomes(box, shows(centred("1X"), scale_y + 3, "1X", UI_ACCENT)));
    ASSERT_TRUE(click(300, scale_y + 5, 3));              // right button: previous
    EXPECT_TRUE(picture_becomes(box, shows(centred("AUTO"), scale_y + 3, "AUTO", UI_ACCENT)));
    ASSERT_TRUE(click(300, scale_y + 5, 5));              // wheel down: next
    EXPECT_TRUE(picture_becomes(box, shows(centred("1X"), scale_y + 3, "1X", UI_ACCENT)));
    ASSERT_TRUE(click(580, 150));                         // CHEATS: MANAGE...
    EXPECT_TRUE(picture_becomes(box, shows(16, 11, "CHEATS", UI_ACCENT, 2)));
    ASSERT_TRUE(click(100, 48));                          // first entry on
    EXPECT_TRUE(picture_becomes(box, shows(20, 45, " ON", UI_BG)));
    ASSERT_TRUE(click(320, 308));                         // DONE
    EXPECT_TRUE(picture_becomes(box, shows(16, 335, "ROM FOUND AND VERIFIED - PRESS PLAY", UI_OK)));
    EXPECT_NE(read_text(box.cheats()).find("\non NEVER LOSE A BOUT = 008-DDB-EAE\n"), std::string::npos);
    ASSERT_TRUE(click(250, 315));                         // PLAY: the game runs its two frames and ends
    for (int i = 0; i < 200 && read_text(box.ini()).empty(); i++)
        usleep(50 * 1000);
    EXPECT_EQ(read_text(box.ini()), ini_with("scale=1"));
}

} // namespace
