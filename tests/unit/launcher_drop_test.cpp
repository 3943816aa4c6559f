// Files dropped onto the launcher window, in process on a private X server:
// SDL's drop events reach the main screen, which keeps a supported ROM and
// refuses a file that is neither the ROM nor a BIOS.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/launcher_files.h"
#include "frontend/launcher_screens.h"
#include "frontend/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/ui.h"
#include "gb.h"
#include "host_display.h"
#include "test_util.h"

namespace {

void drop(const std::string &path)
{
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&e);
}

TEST(LauncherDrop, DroppedFilesReachTheMainScreen)
{
    XServer x;
    ASSERT_TRUE(x.ok());
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("QD_LAUNCHER_KEYS", "", 1); // the loop ends by itself after a few frames
    const std::string rom = test_rom("timer.gb");
    setenv("QD_EXPECT_CRC32", crc_hex(rom).c_str(), 1);
    if (expected_rom_crc32() != (uint32_t)strtoul(crc_hex(rom).c_str(), nullptr, 16))
        GTEST_SKIP() << "the supported CRC was fixed earlier in this process";

    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ASSERT_TRUE(ui_open());
    launcher_settings_defaults(&launcher_settings);
    launcher_files_classify();
    launcher_main_start();

    drop(rom);
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, rom);
    EXPECT_EQ(launcher_rom_status(), FILE_OK);
    EXPECT_STREQ(launcher_status_text(), "ROM OK - CHECKSUM MATCHES");

    drop(test_rom("halt.gb"));
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, rom);
    EXPECT_STREQ(launcher_status_text(), "NOT RECOGNISED AS THE QUENDRILL ROM OR AN SGB BIOS");

    ui_close();
    SDL_Quit();
    unsetenv("QD_LAUNCHER_KEYS");
    unsetenv("QD_EXPECT_CRC32");
}

} // namespace
