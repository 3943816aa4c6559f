// Controllers in the launcher's frame loop, on an SDL virtual pad: hot-plug
// through the loop's event drain, and which presses count as new when a
// screen opens or a sub-screen closes.
#include <gtest/gtest.h>

#include <SDL.h>

#include "frontend/launcher/ui.h"
#include "gb.h"
#include "platform/pads.h"
#include "virtual_pad.h"

namespace {

constexpr uint8_t PAD_A = 0x10, PAD_START = 0x80;

class LauncherPads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pads_init(nullptr);
        ASSERT_TRUE(pad.plug()) << SDL_GetError();
        SDL_Event e;
        while (ui_poll(&e)) {
        }
    }
    void TearDown() override
    {
        pad.unplug();
        SDL_Quit();
        pads_forget();
    }
    // One frame's read, after the event drain updated the controllers.
    static uint8_t frame()
    {
        SDL_Event e;
        while (ui_poll(&e)) {
        }
        SDL_GameControllerUpdate();
        return ui_pad_pressed();
    }
    void hold(SDL_GameControllerButton b, bool down) { pad.button(b, down); }

    VirtualPad pad;
};

TEST_F(LauncherPads, TheLoopFollowsHotPlug)
{
    EXPECT_EQ(pads_count(), 1); // the added event went to the slots, not to a screen
}

TEST_F(LauncherPads, PressesThatOpenedOrClosedAScreenDoNotActAgain)
{
    frame();
    hold(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(frame(), PAD_A);
    EXPECT_EQ(frame(), 0); // held, not new

    // A on a row opens a sub-screen: its first frame sees nothing new
    ui_pad_block();
    EXPECT_EQ(frame(), 0);
    hold(SDL_CONTROLLER_BUTTON_A, false);
    frame();

    // a dialog runs no frames of the launcher: A pressed there (on the
    // dialog's own OK) is not new to the main screen when the dialog closes
    hold(SDL_CONTROLLER_BUTTON_A, true);
    ui_pad_sync();
    EXPECT_EQ(frame(), 0);
    hold(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(frame(), PAD_START);
}

} // namespace
