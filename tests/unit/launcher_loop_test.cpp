// The main screen's loop in process, on a private X server: files dropped
// onto the window and a controller's Start button.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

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
    // The receiver of an SDL_DROPFILE event releases the name with SDL_free, so it must be a copy
    // from SDL's own allocator and not the string's buffer. SDL_PushEvent copies the event, so a
    // local one will do.
    e.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&e);
}

class LauncherLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        // SDL picks its video driver and display in SDL_Init, so both variables must be set before
        // it.
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("QD_LAUNCHER_KEYS", "", 1); // each loop ends by itself after a few frames
        rom = test_rom("timer.gb");
        setenv("QD_EXPECT_CRC32", crc_hex(rom).c_str(), 1);
        // The supported CRC is kept from its first use in the process. If another test got there
        // first, the variable above has no effect and timer.gb would not be the supported ROM.
        // TearDown still runs after a skip.
        if (expected_rom_crc32() != (uint32_t)strtoul(crc_hex(rom).c_str(), nullptr, 16))
            GTEST_SKIP() << "the supported CRC was fixed earlier in this process";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_TRUE(ui_open());
        pads_init(nullptr);
        launcher_settings_defaults(&launcher_settings);
        launcher_files_classify();
        launcher_main_start();
        // Set last, so after a skip TearDown does not close a window and pads that were never
        // opened.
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

    // Members are destroyed in reverse order and after TearDown, so the X server outlives both the
    // pad and SDL's connection to it.
    XServer x;
    VirtualPad pad;
    std::string rom;
    bool opened = false;
};

TEST_F(LauncherLoop, DroppedFilesReachTheMainScreen)
{
    drop(rom);
    // -1 means that the loop ran out of frames without a choice; 1, in the tests below, means that
    // the game is to start.
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, rom);
    EXPECT_EQ(launcher_rom_status(), FILE_OK);
    EXPECT_STREQ(launcher_status_text(), "ROM OK - CHECKSUM MATCHES");

    drop(test_rom("halt.gb"));
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_EQ(launcher_settings.rom, test_rom("halt.gb")) << "another game is taken";
    EXPECT_EQ(launcher_rom_status(), FILE_OTHER);
    EXPECT_STREQ(launcher_status_text(), "OTHER GAME - IT RUNS WITHOUT QUENDRILL'S OWN FEATURES");

    TempDir t;
    write_file(t.file("notes.txt"), std::vector<uint8_t>(40000, 'x'));
    drop(t.file("notes.txt"));
    EXPECT_EQ(launcher_main_loop(), -1);
    // A refused file leaves the earlier choice in place, here halt.gb and not the first ROM.
    EXPECT_EQ(launcher_settings.rom, test_rom("halt.gb"));
    EXPECT_STREQ(launcher_status_text(), "NOT RECOGNISED AS THE QUENDRILL ROM OR AN SGB BIOS");
}

TEST_F(LauncherLoop, StartOnAControllerPlays)
{
    ASSERT_TRUE(pad.plug()) << SDL_GetError();
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    // without the ROM: the reason, and GAME ROM selected
    launcher.selection = ROW_QUIT;
    // Start has to play whichever row is selected. With QUIT selected, a Start that merely
    // activated the current row would not lead to the message about the ROM.
    EXPECT_EQ(launcher_main_loop(), -1);
    EXPECT_STREQ(launcher_status_text(), "PLEASE SELECT THE QUENDRILL ROM FIRST");
    EXPECT_EQ(launcher.selection, ROW_ROM);

    // with it: the game starts
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    launcher_accept_file(rom.c_str(), ACCEPT_ROM);
    launcher.selection = ROW_QUIT;
    // The release needs a loop of its own: the button has been down since the first part, and the
    // game starts on a new press, not on a held button.
    EXPECT_EQ(launcher_main_loop(), -1); // Start released: nothing new
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(launcher_main_loop(), 1);
    EXPECT_EQ(launcher.selection, ROW_PLAY);
}

// PLAY with what start-up would report only on standard error: the game
// starts all the same, and the status line says what it will find.
TEST_F(LauncherLoop, PlayWarnsOfWhatStartUpWillReport)
{
    launcher_accept_file(rom.c_str(), ACCEPT_ROM);
    TempDir t;
    // An empty folder with the pack's name is enough for the pack to count as present.
    mkdir(t.file("here").c_str(), 0755);
    // The launcher keeps this pointer into t.path, and the launcher outlives the test, so it is
    // reset at the end while t still exists.
    launcher.mods_dir = t.path.c_str();
    const char *fine = "ROM OK - CHECKSUM MATCHES";
    struct Case {
        const char *name;
        CheatEntry cheat; // none when its codes are empty
        const char *pack; // or null
        const char *status;
    } cases[] = {
        {"a cheat that fails after a code that decodes", {1, "Half", "01FF34C2 XYZ"}, nullptr,
         "CHEAT \"Half\": NOT A CODE: XYZ"},
        {"a cheat that is off is not looked at", {0, "Off", "XYZ"}, nullptr, fine},
        {"a pack that has gone", {}, "gone", "MOD PACK \"gone\" IS NOT IN THE MODS FOLDER - STARTING WITHOUT IT"},
        {"a pack that is there", {}, "here", fine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launcher.cheats[0] = c.cheat;
        // An entry without codes gives a count of 0, so the pack rows run without any cheat.
        launcher.cheat_count = c.cheat.codes[0] ? 1 : 0;
        launcher_settings.mod_count = c.pack ? 1 : 0;
        snprintf(launcher_settings.mods[0], LAUNCHER_MOD_NAME, "%s", c.pack ? c.pack : "");
        // The flag and the message are reset for each row; otherwise the warning about XYZ would
        // carry over into the row where the cheat is off.
        launcher.start_warning = false;
        launcher_set_status(UI_OK, "%s", fine);
        EXPECT_EQ(launcher_try_play(), 1);
        EXPECT_STREQ(launcher_status_text(), c.status);
        // This compares pointers, not text. It works because the rows without a warning use the
        // variable fine itself, so a row that repeated its text as a literal could be taken for a
        // warning.
        EXPECT_EQ(launcher.start_warning, c.status != fine);
        EXPECT_EQ(launcher_status_colour(), c.status != fine ? UI_ERROR : UI_OK);
    }
    launcher.mods_dir = nullptr;
    launcher.cheat_count = 0;
}

} // namespace
