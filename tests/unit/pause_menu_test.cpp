// The pause menu: what its keys and pad buttons choose, and the real program
// on a private X server paused by Escape: the picture it shows, the choices
// made by its key script, the way back to the launcher, and a real keyboard
// and mouse (xdotool).
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frontend/launcher/ui.h"
#include "host_display.h"
#include "overlay_support.h"
#include "platform/pause_menu.h"
#include "state/state.h"
#include "test_util.h"

namespace {

constexpr uint32_t RGB(uint32_t argb)
{
    return argb & 0xFFFFFF;
}

struct Step {
    enum { KEY, HELD_KEY, PAD, GUIDE, QUIT } kind;
    int code;
};

int play(const std::vector<Step> &steps)
{
    pause_menu_open();
    int choice = -1;
    for (const Step &s : steps) {
        SDL_Event e = {};
        if (s.kind == Step::KEY || s.kind == Step::HELD_KEY) {
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = s.code;
            e.key.repeat = s.kind == Step::HELD_KEY;
            choice = pause_menu_event(e);
        } else if (s.kind == Step::QUIT) {
            e.type = SDL_QUIT;
            choice = pause_menu_event(e);
        } else {
            choice = pause_menu_pad((uint8_t)s.code, s.kind == Step::GUIDE);
        }
    }
    pause_menu_close();
    return choice;
}

} // namespace

TEST(PauseMenu, KeysAndPadButtonsChoose)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    const Step esc{Step::KEY, SDLK_ESCAPE}, up{Step::KEY, SDLK_UP}, down{Step::KEY, SDLK_DOWN},
        enter{Step::KEY, SDLK_RETURN};
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int choice;
    };
    const Case cases[] = {
        {"Escape", {esc}, PAUSE_RESUME},
        {"Return on the first item", {enter}, PAUSE_RESUME},
        {"one down", {down, enter}, PAUSE_SAVE_STATE},
        {"two down, Space", {down, down, {Step::KEY, SDLK_SPACE}}, PAUSE_LOAD_STATE},
        {"three down", {down, down, down, enter}, PAUSE_LAUNCHER},
        {"up wraps to the last", {up, enter}, PAUSE_QUIT},
        {"the window's close button", {down, {Step::QUIT, 0}}, PAUSE_QUIT},
        {"a held Escape does not resume", {{Step::HELD_KEY, SDLK_ESCAPE}}, -1},
        {"a held Return does not choose", {down, {Step::HELD_KEY, SDLK_RETURN}}, -1},
        {"pad: down, down, A", {{Step::PAD, UI_PAD_DOWN}, {Step::PAD, UI_PAD_DOWN}, {Step::PAD, UI_PAD_A}},
         PAUSE_LOAD_STATE},
        {"pad: up, A", {{Step::PAD, UI_PAD_UP}, {Step::PAD, UI_PAD_A}}, PAUSE_QUIT},
        {"pad: B", {{Step::PAD, UI_PAD_DOWN}, {Step::PAD, UI_PAD_B}}, PAUSE_RESUME},
        {"pad: Start", {{Step::PAD, UI_PAD_DOWN}, {Step::PAD, UI_PAD_START}}, PAUSE_RESUME},
        {"pad: Guide", {{Step::PAD, UI_PAD_DOWN}, {Step::GUIDE, 0}}, PAUSE_RESUME},
    };
    for (const Case &c : cases)
        EXPECT_EQ(play(c.steps), c.choice) << c.what;

    // Left and right step the state slot on the two state items only.
    auto next = [](int s) { return s % 9 + 1; };
    const int slot = state_slot();
    const Step right{Step::KEY, SDLK_RIGHT}, left{Step::KEY, SDLK_LEFT};
    play({right});
    EXPECT_EQ(state_slot(), slot) << "not on RESUME";
    play({down, right, right});
    EXPECT_EQ(state_slot(), next(next(slot)));
    play({down, down, left, left});
    EXPECT_EQ(state_slot(), slot) << "left steps back";
    while (state_slot() != 1)
        state_select_next_slot();
    play({down, {Step::PAD, UI_PAD_LEFT}});
    EXPECT_EQ(state_slot(), 9) << "back from the first slot is the ninth";
    play({down, down, {Step::PAD, UI_PAD_RIGHT}});
    EXPECT_EQ(state_slot(), 1);
    SDL_Quit();
}

namespace {

class PauseRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(server_->ok()) << "cannot start Xvfb";
        rom_ = t_.file("corrib75.gb");
        ASSERT_TRUE(write_file(rom_, read_file(testdata("homebrew/corrib75/corrib75.gb"))));
    }

    // The game in a window from the temporary folder, paused by Escape at
    // frame 60 and driven there by the menu's key script.
    RunResult paused(const std::string &menu_keys, const std::string &args, const std::string &env = "")
    {
        return run_command("cd " + shell_quote(t_.path) + " && QD_GAME_KEYS=60:Escape QD_PAUSE_KEYS=" +
                           shell_quote(menu_keys) + " " + env + server_->env() + "timeout 60 " +
                           shell_quote(QD_BINARY) + " --interp --dmg " + args + " corrib75.gb");
    }

    std::vector<std::string> hash_lines(const std::string &name) { return split_lines(read_text(t_.file(name))); }

    static std::unique_ptr<XServer> server_;
    TempDir t_;
    std::string rom_;
};

std::unique_ptr<XServer> PauseRun::server_;

} // namespace

// The menu over the frozen, dimmed picture; the test aids that read the
// window back without overlays still see the picture alone.
TEST_F(PauseRun, TheMenuOverTheFrozenPicture)
{
    RunResult r = paused("down", "--no-save --unthrottled --frames 600 --hash-log h.txt --screenshot s.ppm",
                         "QD_WINDOW_SHOT=w.ppm QD_OVERLAY_SHOT=o.ppm ");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = hash_lines("h.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().substr(0, 3), "60 ") << "the end of the script ended the run in the menu";
    const Ppm window = read_ppm(t_.file("w.ppm")), shot = read_ppm(t_.file("s.ppm")),
              menu = read_ppm(t_.file("o.ppm"));
    ASSERT_EQ(window.w, 800);
    ASSERT_EQ(menu.w, 800);
    ASSERT_EQ(menu.h, 720);
    ASSERT_TRUE(scaled_copy(window, shot, 5));

    // 800 x 720 draws the panel's pixels twice over.
    const TextSpot title = find_text(menu, "PAUSED", RGB(UI_ACCENT), 4);
    ASSERT_TRUE(title.found());
    EXPECT_NEAR(title.x + (6 * 6 - 1) * 4 / 2, 400, 4) << "centred";
    const TextSpot resume = find_text(menu, "RESUME", RGB(UI_TEXT), 2), save = find_text(menu, "SAVE STATE", RGB(UI_TEXT), 2);
    ASSERT_TRUE(resume.found());
    ASSERT_TRUE(save.found());
    EXPECT_GT(save.y, resume.y);
    EXPECT_EQ(menu.at(resume.x - 4, resume.y), RGB(UI_BUTTON));
    EXPECT_EQ(menu.at(save.x - 4, save.y), RGB(UI_ROW_SEL)) << "one step down: SAVE STATE is chosen";
    for (const char *item : {"LOAD STATE", "LAUNCHER", "QUIT"})
        EXPECT_TRUE(find_text(menu, item, RGB(UI_TEXT), 2).found()) << item;
    // Outside the panel the frozen picture shows, darkened.
    for (int y : {4, 715})
        for (int x : {4, 400, 795}) {
            const uint32_t was = window.at(x, y), now = menu.at(x, y);
            for (int shift : {0, 8, 16}) {
                const int a = (int)(was >> shift & 0xFF), b = (int)(now >> shift & 0xFF);
                EXPECT_NEAR(b, a * (255 - 150) / 255, 2) << x << "," << y;
            }
        }
}

// The game stands still while the menu is open: resuming goes on with the
// very frames an unpaused run has. QUIT ends the run in the orderly way.
TEST_F(PauseRun, ChoicesOfTheKeyScript)
{
    RunResult plain = run_command("cd " + shell_quote(t_.path) + " && " + server_->env() + "timeout 60 " +
                                  shell_quote(QD_BINARY) +
                                  " --interp --dmg --no-save --unthrottled --frames 120 --hash-log p.txt corrib75.gb");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> whole = hash_lines("p.txt");
    ASSERT_EQ(whole.size(), 120u);
    struct Case {
        const char *keys;
        size_t frames;
    };
    const Case cases[] = {
        {"enter", 120},         // RESUME
        {"down,esc", 120},      // Escape resumes
        {"down,enter", 120},    // SAVE STATE goes back to the game, which takes the state
        {"down,down,enter", 120},
        {"up,enter", 60},       // QUIT
        {"down,down,down,down,enter", 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult r = paused(c.keys, "--no-save --unthrottled --frames 120 --hash-log h.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> log = hash_lines("h.txt");
        ASSERT_EQ(log.size(), c.frames);
        EXPECT_TRUE(std::equal(log.begin(), log.end(), whole.begin()));
    }
}

// LAUNCHER: the battery save is written as at any quit, and the program
// starts again with its arguments and --launcher: the launcher's screen
// comes up (its key script, empty, ends it at once).
TEST_F(PauseRun, LauncherSavesAndStartsTheLauncher)
{
    const std::string ini = t_.file("launcher.ini"), launcher_shot = t_.file("launcher.ppm");
    RunResult r = paused("down,down,down,enter", "--frames 600 --hash-log h.txt",
                         "QD_LAUNCHER_CONFIG=" + shell_quote(ini) + " QD_LAUNCHER_KEYS= QD_LAUNCHER_SHOT=" +
                             shell_quote(launcher_shot) + " ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hash_lines("h.txt").size(), 60u);
    EXPECT_EQ(read_file(t_.file("corrib75.sav")).size(), 8192u) << "saved before the launcher started";
    const Ppm shot = read_ppm(launcher_shot);
    ASSERT_EQ(shot.w, UI_W);
    EXPECT_TRUE(find_text(shot, "QUENDRILL RECOMP", RGB(UI_ACCENT), 3).found());
}

// Real key presses and clicks through the X server: Escape opens the menu
// (the window's title says so) and closes it; Up and Return choose QUIT; a
// click on QUIT quits.
TEST_F(PauseRun, RealKeyboardAndMouse)
{
    const std::string xdo = "DISPLAY=" + server_->program_display() + " /usr/bin/timeout 20 xdotool ";
    struct Case {
        const char *what;
        const char *game_keys;
        std::vector<std::string> actions;
        size_t frames_at_most;
    };
    const std::string game = "search --sync --name '^Quendrill Recomp$' ";
    const std::string paused_window = "search --sync --name '^Quendrill Recomp - Paused$' ";
    // 800 x 720: the panel at (200, 176), twice its pixels; QUIT is its
    // fifth button, 120 to 137 down and 40 to 159 across.
    const Case cases[] = {
        {"keyboard", "",
         {game + "windowfocus --sync %1 key Escape", paused_window, "key Escape", game,
          "key Escape", paused_window, "key Up", "key Return"},
         100000},
        {"mouse", "30:Escape",
         {paused_window + "mousemove --window %1 400 300", paused_window + "mousemove --window %1 400 432 click 1"},
         30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pidfile = t_.file("pid"), status = t_.file("status");
        std::remove(status.c_str());
        std::remove(pidfile.c_str());
        const std::string start = "cd " + shell_quote(t_.path) + " && (QD_GAME_KEYS='" + c.game_keys + "' " +
                                  server_->env() + "timeout 60 " + shell_quote(QD_BINARY) +
                                  " --interp --dmg --no-save --frames 100000 --hash-log h.txt corrib75.gb "
                                  "2>/dev/null & echo $! >" + shell_quote(pidfile) + "; wait $!; echo $? >" +
                                  shell_quote(status) + ") &";
        ASSERT_EQ(system(start.c_str()), 0);
        KillOnExit stop{pidfile}; // the game, however the case ends
        for (const std::string &a : c.actions)
            ASSERT_EQ(run_command(xdo + a).status, 0) << a;
        for (int i = 0; i < 400 && read_text(status).empty(); i++)
            usleep(50 * 1000);
        EXPECT_EQ(read_text(status), "0\n") << "QUIT ended the run in the orderly way";
        const size_t frames = hash_lines("h.txt").size();
        EXPECT_GT(frames, 0u);
        EXPECT_LE(frames, c.frames_at_most);
    }
}
