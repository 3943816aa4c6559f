// Paths of the keyboard handling that end the process or leak lasting state,
// each run in a child process without a window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gb.h"
#include "host_display.h"
#include "platform/diag.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "test_util.h"

namespace {

// Gives each test default options and puts the previous ones back afterwards, as opt is global.
// What a test changes inside EXPECT_EXIT happens in the child process and is lost with it.
class HostChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = opt;
        opt = Options{};
    }
    void TearDown() override { opt = saved_; }

    // Queues a made-up event for the next host_poll_events. SDL's event subsystem must be
    // initialised first, and SDL copies the event, so a local is enough.
    static void push(Uint32 type, SDL_Keycode sym)
    {
        SDL_Event e = {};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }

    Options saved_{};
};

class HostQuit : public HostChild {};
class HostRandomInput : public HostChild {};

} // namespace

// Escape quits a headless run at once, as the quit request quits any run; in
// a window it opens the pause menu, whose key script (empty here) then ends
// the run in the orderly way. Its release alone does nothing there.
TEST_F(HostQuit, EscapeAndQuitEventShutDownWithStatusZero)
{
    struct Case {
        const char *name;
        Uint32 type;
        SDL_Keycode sym;
        bool headless;
        int status; // 3: the run goes on
    };
    const Case cases[] = {
        {"Escape pressed, headless", SDL_KEYDOWN, SDLK_ESCAPE, true, 0},
        {"Escape released, headless", SDL_KEYUP, SDLK_ESCAPE, true, 0},
        {"quit request", SDL_QUIT, 0, false, 0},
        {"Escape pressed, windowed: the menu", SDL_KEYDOWN, SDLK_ESCAPE, false, 0},
        {"Escape released, windowed", SDL_KEYUP, SDLK_ESCAPE, false, 3},
    };
    for (const Case &c : cases) {
        TempDir t;
        const std::string shot = t.file("shot.ppm");
        EXPECT_EXIT(
            {
                opt.screenshot = shot.c_str();
                opt.headless = c.headless;
                setenv("QD_PAUSE_KEYS", "", 1);
                SDL_Init(SDL_INIT_EVENTS);
                push(c.type, c.sym);
                host_poll_events();
                host_read_controllers();
                exit(3);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.name;
        if (c.status == 0) {
            EXPECT_EQ(read_ppm(shot).w, 160) << c.name << ": the shutdown's screenshot was written";
        }
    }
}

TEST_F(HostRandomInput, KeyboardLeavesButtonsAloneButFunctionKeysWork)
{
    // The child reports through stderr, as its memory is not visible here. Right shows up as 01 in
    // the keyboard byte while gb.buttons[0] keeps the 00 set beforehand, and F10 still brings the
    // view to 1. Status 4 means diag_init failed.
    EXPECT_EXIT(
        {
            opt.input_script = "random:1";
            if (!diag_init())
                exit(4);
            input_start();
            SDL_Init(SDL_INIT_EVENTS);
            gb.buttons[0] = 0;
            push(SDL_KEYDOWN, SDLK_RIGHT);
            push(SDL_KEYDOWN, SDLK_F10);
            host_poll_events();
            host_read_controllers();
            fprintf(stderr, "buttons=%02X keys=%02X view=%d\n", gb.buttons[0], input_keyboard_byte(), opt.view);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "buttons=00 keys=01 view=1");
}
