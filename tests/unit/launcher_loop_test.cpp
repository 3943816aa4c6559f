// The main screen's loop in process, on a private X server: files dropped
// onto the window and a controller's Start button.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/launcher/ui.h"
#include "gb.h"
#include "host_display.h"
#include "platform/pads.h"
#include "test_util.h"
#include "virtual_pad.h"

namespace {

void drop(const std::string &path)
{
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&e);
}

class LauncherLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("QD_LAUNCHER_KEYS", "", 1); // each loop ends by itself after a few frames
        rom = test_rom("timer.gb");
        setenv("QD_EXPECT_CRC32", crc_hex(rom).c_str(), 1);
        if (expected_rom_crc32() != (uint32_t)strtoul(crc_hex(rom).c_str(), nullptr, 16))
            GTEST_SKIP() << "the supported CRC was fixed earlier in this process";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_TRUE(ui_open());
        pads_init(nullptr);
        launcher_settings_defaults(&launcher_settings);
        launcher_files_classify();
        launcher_main_start();
        opened = true;
    }
    void TearDown() override
    {
        if (opened) {
            pad.unplug();
            ui_close();
            SDL_Quit();
            pads_forget();
        }
        unsetenv("QD_LAUNCHER_KEYS");
        unsetenv("QD_EXPECT_CRC32");
    }

    XServer x;
    VirtualPad pad;
    std::string rom;
    bool opened = false;
};

TEST_F(LauncherLoop, DroppedFilesReachTheMainScreen)
{
    drop(rom);
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, rom);
    EXPECT_EQ(launcher_rom_status(), FILE_OK);
    EXPECT_STREQ(launcher_status_text(), "ROM OK - CHECKSUM MATCHES");

    drop(test_rom("halt.gb"));
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, rom);
    EXPECT_STREQ(launcher_status_text(), "NOT RECOGNISED AS THE QUENDRILL ROM OR AN SGB BIOS");
}

TEST_F(LauncherLoop, StartOnAControllerPlays)
{
    ASSERT_TRUE(pad.plug()) << SDL_GetError();
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    // without the ROM: the reason, and GAME ROM selected
    launcher.selection = ROW_QUIT;
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_STREQ(launcher_status_text(), "PLEASE SELECT THE QUENDRILL ROM FIRST");
    EXPECT_EQ(launcher.selection, ROW_ROM);

    // with it: the game starts
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    launcher_accept_file(rom.c_str(), ACCEPT_ROM);
    launcher.selection = ROW_QUIT;
    EXPECT_EQ(launcher_main_loop(), -1); // Start released: nothing new
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(launcher_main_loop(), 1);
    EXPECT_EQ(launcher.selection, ROW_PLAY);
}

} // namespace
