// On-screen messages: which lines stay up, and how they are drawn and fade,
// on SDL's software renderer with the clock given by the test; then the real
// program on a private X server, where they show in the window only.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "cheats/cheats.h"
#include "frontend/launcher/ui.h"
#include "gb.h"
#include "overlay_support.h"
#include "platform/host.h"
#include "platform/osd.h"
#include "test_util.h"

namespace {

constexpr uint32_t TEXT_RGB = UI_TEXT & 0xFFFFFF;
constexpr uint32_t GREY = 0x808080;

std::vector<std::string> lines(void)
{
    std::vector<std::string> out;
    for (size_t i = 0; osd_line(i); i++)
        out.push_back(osd_line(i));
    return out;
}

class Osd : public ::testing::Test {
protected:
    void SetUp() override { osd_reset(); }
    void TearDown() override { osd_reset(); }
};

// A window-sized picture in grey, drawn on by the messages at `now`.
class OsdDraw : public Osd {
protected:
    void SetUp() override
    {
        Osd::SetUp();
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
        Osd::TearDown();
    }
    Ppm draw(uint64_t now, SDL_Rect picture = {0, 0, W, H})
    {
        SDL_SetRenderDrawColor(renderer_, 0x80, 0x80, 0x80, 255);
        SDL_RenderClear(renderer_);
        osd_draw(renderer_, picture, now);
        SDL_RenderPresent(renderer_);
        Ppm img;
        img.w = W;
        img.h = H;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint32_t p = ((const uint32_t *)surface_->pixels)[y * surface_->pitch / 4 + x];
                img.rgb.push_back((uint8_t)(p >> 16));
                img.rgb.push_back((uint8_t)(p >> 8));
                img.rgb.push_back((uint8_t)p);
            }
        return img;
    }

    static constexpr int W = 800, H = 720;
    SDL_Surface *surface_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
};

} // namespace

TEST_F(Osd, ASwitchReplacesItsOldStateAndTheFourNewestStay)
{
    struct Case {
        std::vector<const char *> messages;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"CHEATS OFF", "CHEATS ON"}, {"CHEATS ON"}},
        {{"VIEW: ORIGINAL", "MODS OFF", "VIEW: WIDESCREEN (EXPERIMENTAL)"}, {"MODS OFF", "VIEW: WIDESCREEN (EXPERIMENTAL)"}},
        {{"STATE SLOT 2", "STATE 2 SAVED"}, {"STATE 2 SAVED"}},
        {{"SAVES GO TO a.sav", "NO SGB BIOS FOUND", "CHEATS ON", "MODS ON", "VIEW: ORIGINAL"},
         {"NO SGB BIOS FOUND", "CHEATS ON", "MODS ON", "VIEW: ORIGINAL"}},
        {{"CHEATS ON", "CHEAT REFUSED: NOT A CODE: X"}, {"CHEATS ON", "CHEAT REFUSED: NOT A CODE: X"}},
    };
    for (const Case &c : cases) {
        osd_reset();
        for (const char *m : c.messages)
            osd_message("%s", m);
        EXPECT_EQ(lines(), c.shown) << c.messages.back();
    }
}

TEST_F(Osd, SwitchedOffNothingIsKept)
{
    osd_message("CHEATS ON");
    osd_set_enabled(false);
    osd_message("MODS ON");
    EXPECT_FALSE(osd_visible());
    osd_set_enabled(true);
    osd_message("MODS OFF");
    EXPECT_EQ(lines(), std::vector<std::string>{"MODS OFF"});
}

// A 720-line window draws the font three times over, at the bottom left of
// the picture, newest line lowest, in a box darker than the picture.
TEST_F(OsdDraw, BottomLeftInTheLaunchersFontThenGoneAfterAboutTwoSeconds)
{
    osd_message("CHEATS ON");
    osd_message("VIEW: 16:9 FRAME");
    Ppm img = draw(10000);
    const TextSpot older = find_text(img, "CHEATS ON", TEXT_RGB, 3), newer = find_text(img, "VIEW: 16:9 FRAME", TEXT_RGB, 3);
    ASSERT_TRUE(older.found());
    ASSERT_TRUE(newer.found());
    EXPECT_LT(newer.x, 40);
    EXPECT_GT(newer.y, H - 80);
    EXPECT_EQ(older.x, newer.x);
    EXPECT_LT(older.y, newer.y);
    const uint32_t box = img.at(newer.x - 2, newer.y - 2);
    EXPECT_LT(box & 0xFF, GREY & 0xFF) << "the box darkens the picture behind the text";
    EXPECT_EQ(img.at(W / 2, H / 2), GREY) << "nothing is drawn beyond the boxes";

    EXPECT_TRUE(find_text(draw(11990), "VIEW: 16:9 FRAME", TEXT_RGB, 3).found()) << "whole for two seconds";
    img = draw(12200);
    EXPECT_FALSE(find_text(img, "VIEW: 16:9 FRAME", TEXT_RGB, 3).found());
    const uint32_t fading = img.at(newer.x, newer.y + 3 * 3); // the V's left column
    EXPECT_GT(fading & 0xFF, box & 0xFF) << "fading, still brighter than its box";
    EXPECT_LT(fading & 0xFF, TEXT_RGB & 0xFF);
    draw(12500);
    EXPECT_FALSE(osd_visible()) << "gone after about two and a half seconds";
    EXPECT_EQ(draw(12600).rgb, std::vector<uint8_t>((size_t)W * H * 3, 0x80));
}

// Notes given while the game starts count from the first frame that shows
// them; a long one (a path) stays up longer and keeps its first word and its
// end when it does not fit.
TEST_F(OsdDraw, NotesCountFromTheirFirstFrameAndLongOnesKeepTheirEnd)
{
    const std::string path = "/home/player/games/" + std::string(60, 'q') + "/quendrill.sav";
    osd_message("SAVES GO TO %s", path.c_str());
    osd_message("CHEATS ON");
    EXPECT_TRUE(find_text(draw(50000), "CHEATS ON", TEXT_RGB, 3).found());
    draw(52600);
    EXPECT_EQ(lines(), std::vector<std::string>{"SAVES GO TO " + path}) << "the short line went first";
    // 320 x 288: the font at its own size, 51 characters beside the margins
    const Ppm small = draw(52700, SDL_Rect{100, 100, 320, 288});
    const std::string tail = path.substr(path.size() - 42);
    const TextSpot spot = find_text(small, "SAVES ..." + tail, TEXT_RGB, 1);
    ASSERT_TRUE(spot.found());
    EXPECT_GE(spot.x, 100);
    EXPECT_GT(spot.y, 100 + 288 - 30);
    EXPECT_LT(spot.y, 100 + 288);
}

namespace {

void press(SDL_Keycode sym, bool down = true)
{
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
    host_poll_events();
    host_read_controllers();
}

void print_lines(void)
{
    for (size_t i = 0; osd_line(i); i++)
        fprintf(stderr, "%s|", osd_line(i));
    fprintf(stderr, "\n");
    osd_reset();
}

} // namespace

// The keys' lines, in a child process (the host's input record and the cheats
// stay there): a switch with nothing to switch says so, and fast-forward
// gives the speed it reached over the last half second, but not in a run
// that is unthrottled from the start.
TEST(OsdKeys, SwitchesAndFastForward)
{
    EXPECT_EXIT(
        {
            SDL_Init(SDL_INIT_EVENTS);
            opt = Options{};
            input_start();
            osd_reset();
            press(SDLK_F8);
            press(SDLK_F9);
            print_lines();
            cheat_add_codes("01FF34C2");
            press(SDLK_F8);
            print_lines();
            press(SDLK_F8);
            print_lines();
            press(SDLK_TAB);
            print_lines();
            gb.frame_count += 300;
            SDL_Delay(600);
            host_read_controllers();
            print_lines();
            press(SDLK_TAB, false);
            print_lines();
            opt.unthrottled = true;
            input_start();
            press(SDLK_TAB);
            print_lines();
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "CHEATS: NONE IN THIS RUN\\|MODS: NONE IN THIS RUN\\|\n"
        "cheats off\nCHEATS OFF\\|\ncheats on\nCHEATS ON\\|\n"
        "FAST-FORWARD\\|\nFAST-FORWARD [0-9]+\\.[0-9]X\\|\n\n\n$");
}

namespace {

class OsdRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << "cannot start Xvfb"; }
    static std::unique_ptr<XServer> server_;
};

std::unique_ptr<XServer> OsdRun::server_;

} // namespace

// The start-up's notes (where saves go, a refused cheat) and the keys' lines
// (the view, the state slot) show in the window; the screenshot and the
// window's read-back without overlays stay the picture alone, and
// --no-messages leaves the window so too.
TEST_F(OsdRun, MessagesShowInTheWindowOnly)
{
    TempDir t;
    ASSERT_TRUE(write_file(t.file("corrib75.gb"), read_file(testdata("homebrew/corrib75/corrib75.gb"))));
    for (const bool messages : {true, false}) {
        SCOPED_TRACE(messages ? "messages" : "--no-messages");
        RunResult r = run_command("cd " + shell_quote(t.path) +
                                  " && QD_GAME_KEYS='20:F10;22:F6' QD_WINDOW_SHOT=w.ppm QD_OVERLAY_SHOT=o.ppm " +
                                  server_->env() + "timeout 60 " + shell_quote(QD_BINARY) +
                                  " --interp --dmg --view frame --unthrottled --frames 30 --cheat ZZZ --screenshot "
                                  "s.ppm " +
                                  (messages ? "" : "--no-messages ") + "corrib75.gb");
        ASSERT_EQ(r.status, 0) << r.err;
        const Ppm window = read_ppm(t.file("w.ppm")), shot = read_ppm(t.file("s.ppm")), shown = read_ppm(t.file("o.ppm"));
        ASSERT_EQ(window.w, 1280);
        ASSERT_EQ(shot.w, 256);
        ASSERT_EQ(shown.w, 1280);
        ASSERT_TRUE(scaled_copy(window, shot, 5));
        if (!messages) {
            EXPECT_TRUE(shown.rgb == window.rgb);
            continue;
        }
        EXPECT_FALSE(shown.rgb == window.rgb);
        // 720 lines: the font three times over, four lines from the oldest
        std::vector<TextSpot> spots;
        for (const char *text : {"SAVES GO TO corrib75.sav", "CHEAT REFUSED: NOT A CODE: ZZZ",
                                 "VIEW: WIDESCREEN (EXPERIMENTAL)", "STATE SLOT 2"}) {
            spots.push_back(find_text(shown, text, TEXT_RGB, 3));
            ASSERT_TRUE(spots.back().found()) << text;
        }
        for (size_t i = 1; i < spots.size(); i++) {
            EXPECT_EQ(spots[i].x, spots[0].x);
            EXPECT_GT(spots[i].y, spots[i - 1].y);
        }
        EXPECT_GT(spots.back().y, 720 - 80);
    }
}
