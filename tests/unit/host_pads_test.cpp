// A windowed game run on a private X server with virtual controllers: pad
// presses reach gb.buttons and the game's joypad reads, and the pad's host
// actions change the run options and the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "host_display.h"
#include "platform/host.h"
#include "platform/pads.h"
#include "platform/pause_menu.h"
#include "platform/platform.h"
#include "sgb/sgb.h"
#include "sgb_support.h"
#include "test_util.h"
#include "virtual_pad.h"

namespace {

// Reads the action buttons into 0xC000 and the directions into 0xC001 for
// ever, as a game's joypad routine does. The action read also goes to BGP,
// so the blank screen (tile 0, colour 0) turns from shade 3 to shade 2 while
// A is held.
std::vector<uint8_t> joypad_rom(void)
{
    std::vector<uint8_t> rom(0x8000, 0);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // nop; jp $0150
    const uint8_t loop[] = {
        0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0xEA, 0x00, 0xC0, // P1 = $10; ld ($C000),(P1)
        0xE0, 0x47,                                           // ldh (BGP),a
        0x3E, 0x20, 0xE0, 0x00, 0xF0, 0x00, 0xEA, 0x01, 0xC0, // P1 = $20; ld ($C001),(P1)
        0x18, 0xEA,                                           // jr $0150
    };
    memcpy(&rom[0x100], entry, sizeof entry);
    memcpy(&rom[0x150], loop, sizeof loop);
    return rom;
}

class HostPads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<XServer>();
        if (server_->ok()) {
            server_->use_here();
            // Without a window manager the window may never get the focus,
            // and SDL drops pad presses of unfocused programs.
            setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server_->ok()) << "cannot start Xvfb";
        saved_ = opt;
        opt = Options{};
        rom_ = joypad_rom();
    }

    // Start-up in its order, for the plain handheld or the Super Game Boy.
    void start(bool sgb = false)
    {
        opt.sgb = sgb;
        gb = Gb{}; // the picture processor starts over too
        gb.rom = rom_.data();
        gb.rom_size = rom_.size();
        gb.rom_banks = 2;
        ASSERT_TRUE(platform_init());
        started_ = true;
        mem_reset();
        sgb_reset();
        cpu_reset();
    }

    void TearDown() override
    {
        pads_.clear();
        if (started_)
            platform_shutdown();
        gb.rom = nullptr;
        opt = saved_;
    }

    static void run_frames(int n)
    {
        const uint64_t end = gb.frame_count + (uint64_t)n;
        while (gb.frame_count < end)
            interp_step();
    }

    VirtualPad &plug()
    {
        pads_.push_back(std::make_unique<VirtualPad>());
        EXPECT_TRUE(pads_.back()->plug()) << SDL_GetError();
        return *pads_.back();
    }

    // What the game read last: the held buttons as 1 bits, gb.buttons layout.
    static uint8_t game_sees(void)
    {
        return (uint8_t)((~mem_read(0xC000) & 0x0F) << 4 | (~mem_read(0xC001) & 0x0F));
    }

    // The middle of the window as the renderer shows it.
    uint32_t window_centre(void)
    {
        const std::string path = dir_.file("window.ppm");
        present_window_shot(path.c_str());
        Ppm shot = read_ppm(path);
        return shot.w ? 0xFF000000 | shot.at(shot.w / 2, shot.h / 2) : 0;
    }

    static void key(SDL_Keycode sym, bool down)
    {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.windowID = SDL_GetWindowID(window_handle());
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    static std::unique_ptr<XServer> server_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
    std::vector<uint8_t> rom_;
    TempDir dir_;
    Options saved_{};
    bool started_ = false;
};

std::unique_ptr<XServer> HostPads::server_;

} // namespace

TEST_F(HostPads, PadPressesReachTheGame)
{
    start();
    testing::internal::CaptureStderr();
    VirtualPad &first = plug();
    run_frames(1);
    EXPECT_EQ(pads_count(), 1) << "hot-plugged through the frame's event loop";

    struct Step {
        const char *what;
        SDL_GameControllerButton button;
        uint8_t expect;
    };
    const Step steps[] = {
        {"A", SDL_CONTROLLER_BUTTON_A, 0x10},
        {"Start", SDL_CONTROLLER_BUTTON_START, 0x80},
        {"D-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        first.button(s.button, true);
        run_frames(2);
        EXPECT_EQ(gb.buttons[0], s.expect);
        EXPECT_EQ(game_sees(), s.expect);
        EXPECT_EQ(window_centre(), dmg_palette[s.expect == 0x10 ? 2 : 3]);
        first.button(s.button, false);
        run_frames(2);
        EXPECT_EQ(gb.buttons[0], 0);
        EXPECT_EQ(game_sees(), 0);
        EXPECT_EQ(window_centre(), dmg_palette[3]);
    }

    // The keyboard joins player 1, and left on the keyboard with right on
    // the pad is neither.
    key(SDLK_LEFT, true);
    first.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    first.button(SDL_CONTROLLER_BUTTON_B, true);
    run_frames(2);
    EXPECT_EQ(gb.buttons[0], 0x20);
    key(SDLK_LEFT, false);
    run_frames(2);
    EXPECT_EQ(gb.buttons[0], 0x21);

    // A second pad is player 2; outside multi-player mode the game reads
    // every player together.
    VirtualPad &second = plug();
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    run_frames(2);
    EXPECT_EQ(gb.buttons[0], 0x21);
    EXPECT_EQ(gb.buttons[1], 0x10);
    EXPECT_EQ(game_sees(), 0x31);

    // Unplugged while held: nothing stays pressed.
    first.unplug();
    run_frames(2);
    EXPECT_EQ(pads_count(), 1);
    EXPECT_EQ(gb.buttons[0], 0x10) << "the second pad is player 1 now";
    EXPECT_EQ(gb.buttons[1], 0);
    EXPECT_EQ(game_sees(), 0x10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "controller connected: test pad\ncontroller connected: test pad\ncontroller disconnected: test pad\n");
}

TEST_F(HostPads, HostActions)
{
    start();
    VirtualPad &pad = plug();
    run_frames(1);
    ASSERT_EQ(pads_count(), 1);
    ASSERT_FALSE(opt.unthrottled);

    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    run_frames(1);
    EXPECT_TRUE(opt.unthrottled) << "RB fast-forwards while held";
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MAX);
    run_frames(1);
    EXPECT_TRUE(opt.unthrottled) << "so does the right trigger";
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    run_frames(1);
    EXPECT_FALSE(opt.unthrottled);

    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    run_frames(3);
    EXPECT_EQ(opt.view, VIEW_FRAME) << "one view step per LB press, however long it is held";
    int w = 0, h = 0;
    SDL_GetWindowSize(window_handle(), &w, &h);
    EXPECT_EQ(w, 1280);
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    run_frames(1);
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    run_frames(1);
    EXPECT_EQ(opt.view, VIEW_WIDE);

    // Guide opens the pause menu (fullscreen is F11's and the menu's): the
    // menu runs inside the frame, takes its scripted keys and resumes.
    auto fullscreen = [] { return (SDL_GetWindowFlags(window_handle()) & SDL_WINDOW_FULLSCREEN) != 0; };
    setenv("QD_PAUSE_KEYS", "down,down,esc", 1);
    pad.button(SDL_CONTROLLER_BUTTON_GUIDE, true);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    const uint64_t frame = gb.frame_count;
    run_frames(3);
    unsetenv("QD_PAUSE_KEYS");
    EXPECT_EQ(gb.frame_count, frame + 3);
    EXPECT_FALSE(pause_menu_is_open());
    EXPECT_EQ(pause_menu_selection(), PAUSE_LOAD_STATE) << "the menu was open and took two steps down";
    EXPECT_FALSE(fullscreen());
    EXPECT_STREQ(SDL_GetWindowTitle(window_handle()), "Quendrill Recomp");
    EXPECT_EQ(gb.buttons[0], 0) << "a button held as the menu closed is the game's only once pressed again";
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    run_frames(1);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    run_frames(1);
    EXPECT_EQ(gb.buttons[0], 0x10);
}

TEST_F(HostPads, FivePadsAreTheFourSuperGameBoyPlayers)
{
    start(true);
    sgbtest::send_command(sgbtest::command(0x11, {0x03})); // MLT_REQ: four players
    ASSERT_EQ(sgb_player_count(), 4);
    const SDL_GameControllerButton press[5] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
                                               SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK,
                                               SDL_CONTROLLER_BUTTON_A};
    for (SDL_GameControllerButton b : press)
        plug().button(b, true);
    run_frames(2);
    ASSERT_EQ(pads_count(), 5);
    EXPECT_EQ(gb.buttons[0], 0x10);
    EXPECT_EQ(gb.buttons[1], 0x20);
    EXPECT_EQ(gb.buttons[2], 0x80);
    EXPECT_EQ(gb.buttons[3], 0x50) << "the fifth pad's A joins the fourth pad's Select";

    // The game reads one player's action buttons per P1 cycle; a rising P15
    // moves on to the next player, whose ID the low nibble shows.
    uint8_t seen[4] = {};
    for (int i = 0; i < 4; i++) {
        const int player = 15 - sgb_p1_read_ids();
        mem_write(0xFF00, 0x10);
        seen[player & 3] = (uint8_t)(~mem_read(0xFF00) & 0x0F) << 4;
        mem_write(0xFF00, 0x30);
    }
    EXPECT_EQ(seen[0], 0x10);
    EXPECT_EQ(seen[1], 0x20);
    EXPECT_EQ(seen[2], 0x80);
    EXPECT_EQ(seen[3], 0x50);
}
