// Files picked in a launcher dialog or dropped onto its window: what is
// stored, the statuses, and the message the user sees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "frontend/launcher/file_browser.h"
#include "frontend/launcher/file_picker.h"
#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/launcher/ui.h"
#include "game/rom_profile.h"
#include "gb.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes minimal_bios(void)
{
    // one upload block of 32 KiB loaded at 0x0400, then the terminator
    Bytes b = {0x00, 0x80, 0x00, 0x04};
    // The size counts the 4 header bytes as well as the 0x8000 of data, which stay zero. With the
    // 4-byte terminator the file has 32776 bytes. Both header fields are little-endian: 00 80 is
    // 0x8000 and 00 04 is 0x0400.
    b.resize(4 + 0x8000, 0);
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x04});
    return b;
}

// Builds one file for each kind of input in a temporary folder that lasts as long as the fixture.
// The supported image is also stored under two unusable paths, so a refusal there can come from
// the path alone and not from the contents.
class LauncherFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A build made without a ROM accepts none: name its own value as the
        // supported CRC, so that whichever way expected_rom_crc32 cached it the
        // forged image below matches.
        char hex[16];
        snprintf(hex, sizeof hex, "%08X", rom_profile.crc32);
        // This has to come before the call of expected_rom_crc32 below, which keeps the value it
        // first finds for the rest of the process.
        setenv("QD_EXPECT_CRC32", hex, 1);
        Bytes rom(0x8000, 0);
        // The title byte is set before force_crc, because a change to the image after it would
        // spoil the forged checksum.
        rom[0x134] = 'Q';
        force_crc(rom, expected_rom_crc32());
        supported = dir.file("quendrill.gb");
        ASSERT_TRUE(write_file(supported, rom));
        ASSERT_EQ(rom_file_status(supported.c_str(), nullptr), FILE_OK);
        wrong = dir.file("other.gb");
        // This has the same 32 KiB as the supported image, so size alone cannot tell the two
        // apart.
        ASSERT_TRUE(write_file(wrong, Bytes(0x8000, 0x11)));
        bios = dir.file("sgb.sfc");
        ASSERT_TRUE(write_file(bios, minimal_bios()));
        invalid = dir.file("notes.txt");
        ASSERT_TRUE(write_file(invalid, Bytes(100, 'x')));
        // Just the name is made; the file is never created.
        missing = dir.file("missing.gb");
        folder = dir.file("folder");
        mkdir(folder.c_str(), 0755);
        line_feed = dir.file("two\nlines.gb");
        ASSERT_TRUE(write_file(line_feed, rom));
        // the supported ROM again, at a path a stored path cannot hold
        long_path = dir.path;
        // Each round adds 201 characters and creates that folder, so the path ends between 1100
        // and 1300 characters, above the 1023 that can be stored. The components stay at 200
        // because file systems commonly limit a single name to 255.
        while (long_path.size() < 1100) {
            long_path += "/" + std::string(200, 'd');
            mkdir(long_path.c_str(), 0755);
        }
        long_path += "/quendrill.gb";
        ASSERT_TRUE(write_file(long_path, rom));
        // Shows that the file can be opened and matches at its long path, so the refusal in the
        // table is about storing the path.
        ASSERT_EQ(rom_file_status(long_path.c_str(), nullptr), FILE_OK);
    }

    void TearDown() override { unsetenv("QD_EXPECT_CRC32"); }

    TempDir dir;
    std::string supported, wrong, bios, invalid, missing, folder, line_feed, long_path;
};

// Runs the eight files through the three ways of accepting one. A drop has to find out what the
// file is and stores nothing if it cannot. A pick for the ROM or the BIOS stores the chosen path
// even when the file is wrong or missing, and reports the error. A path that is too long or has a
// line break is stored in no case, and the previous one stays.
TEST_F(LauncherFiles, AcceptFileTable)
{
    const char *PREV_ROM = "/prev/rom.gb", *PREV_BIOS = "/prev/sgb.sfc";
    const char *ROM_OK = "ROM OK - CHECKSUM MATCHES", *NOT_ROM = "THAT FILE IS NOT THE SUPPORTED QUENDRILL ROM",
               *NEITHER = "NOT RECOGNISED AS THE QUENDRILL ROM OR AN SGB BIOS",
               *NOT_BIOS = "THAT FILE IS NOT A SUPER GAME BOY BIOS", *BIOS_OK = "SGB BIOS OK - SOUND DRIVER FOUND",
               *TOO_LONG = "THAT PATH IS TOO LONG (OVER 1023 BYTES)",
               *LINE_BREAK = "FILE NAMES WITH LINE BREAKS CANNOT BE USED";
    struct Case {
        int kind;
        const std::string *file;
        bool stores_rom, stores_bios;
        const char *status;
        uint32_t colour;
        // Read just in the rows with stores_rom set. A folder counts there as FILE_MISSING, not as
        // FILE_WRONG.
        int rom_status; // after the call, when the ROM was stored
    } cases[] = {
        {ACCEPT_DROP, &supported, true, false, ROM_OK, UI_OK, FILE_OK},
        {ACCEPT_DROP, &wrong, false, false, NEITHER, UI_ERROR, 0},
        {ACCEPT_DROP, &bios, false, true, BIOS_OK, UI_OK, 0},
        {ACCEPT_DROP, &invalid, false, false, NEITHER, UI_ERROR, 0},
        {ACCEPT_DROP, &missing, false, false, NEITHER, UI_ERROR, 0},
        {ACCEPT_DROP, &folder, false, false, NEITHER, UI_ERROR, 0},
        {ACCEPT_DROP, &long_path, false, false, TOO_LONG, UI_ERROR, 0},
        {ACCEPT_DROP, &line_feed, false, false, LINE_BREAK, UI_ERROR, 0},
        {ACCEPT_ROM, &supported, true, false, ROM_OK, UI_OK, FILE_OK},
        {ACCEPT_ROM, &wrong, true, false, NOT_ROM, UI_ERROR, FILE_WRONG},
        {ACCEPT_ROM, &bios, true, false, NOT_ROM, UI_ERROR, FILE_WRONG},
        {ACCEPT_ROM, &invalid, true, false, NOT_ROM, UI_ERROR, FILE_WRONG},
        {ACCEPT_ROM, &missing, true, false, NOT_ROM, UI_ERROR, FILE_MISSING},
        {ACCEPT_ROM, &folder, true, false, NOT_ROM, UI_ERROR, FILE_MISSING},
        {ACCEPT_ROM, &long_path, false, false, TOO_LONG, UI_ERROR, 0},
        {ACCEPT_ROM, &line_feed, false, false, LINE_BREAK, UI_ERROR, 0},
        {ACCEPT_BIOS, &supported, false, true, NOT_BIOS, UI_ERROR, 0},
        {ACCEPT_BIOS, &wrong, false, true, NOT_BIOS, UI_ERROR, 0},
        {ACCEPT_BIOS, &bios, false, true, BIOS_OK, UI_OK, 0},
        {ACCEPT_BIOS, &invalid, false, true, NOT_BIOS, UI_ERROR, 0},
        {ACCEPT_BIOS, &missing, false, true, NOT_BIOS, UI_ERROR, 0},
        {ACCEPT_BIOS, &folder, false, true, NOT_BIOS, UI_ERROR, 0},
        {ACCEPT_BIOS, &long_path, false, false, TOO_LONG, UI_ERROR, 0},
        {ACCEPT_BIOS, &line_feed, false, false, LINE_BREAK, UI_ERROR, 0},
    };
    for (const Case &c : cases) {
        const std::string where = "kind " + std::to_string(c.kind) + " " + c.file->substr(dir.path.size());
        // Each row starts from the same state, so that a path stored by the row before cannot make
        // this one pass.
        launcher_settings_defaults(&launcher_settings);
        snprintf(launcher_settings.rom, LAUNCHER_PATH, "%s", PREV_ROM);
        snprintf(launcher_settings.bios, LAUNCHER_PATH, "%s", PREV_BIOS);
        // The statuses are worked out from the paths just written; without this they would still
        // describe the files of the row before.
        launcher_files_classify();
        // Neighbouring rows often expect the same message, so the old one is emptied to prove that
        // this call set it.
        launcher_set_status(UI_DIM, "%s", "");
        launcher_accept_file(c.file->c_str(), c.kind);
        EXPECT_EQ(launcher_settings.rom, c.stores_rom ? *c.file : PREV_ROM) << where;
        EXPECT_EQ(launcher_settings.bios, c.stores_bios ? *c.file : PREV_BIOS) << where;
        EXPECT_STREQ(launcher_status_text(), c.status) << where;
        EXPECT_EQ(launcher_status_colour(), c.colour) << where;
        if (c.stores_rom) {
            EXPECT_EQ(launcher_rom_status(), c.rom_status) << where;
        }
        if (c.stores_bios) {
            // Ties the status to the colour without saying which failure it is: FILE_OK exactly
            // when the message is shown in UI_OK.
            EXPECT_EQ(launcher_bios_status() == FILE_OK, c.colour == UI_OK) << where;
        }
    }
}

TEST_F(LauncherFiles, ClearingTheBios)
{
    launcher_settings_defaults(&launcher_settings);
    snprintf(launcher_settings.bios, LAUNCHER_PATH, "%s", bios.c_str());
    launcher_files_classify();
    // The BIOS must be seen as good first, or FILE_MISSING after the clearing would prove nothing.
    ASSERT_EQ(launcher_bios_status(), FILE_OK);
    launcher_clear_bios();
    EXPECT_STREQ(launcher_settings.bios, "");
    EXPECT_EQ(launcher_bios_status(), FILE_MISSING);
    EXPECT_STREQ(launcher_status_text(), "SGB BIOS CLEARED - THE SGB'S SNES SOUND WILL BE OFF");
    EXPECT_EQ(launcher_status_colour(), UI_DIM);
}

// Where a dialog starts: the file's own path, else the folder of the other
// file (given as a folder, so that no dialog offers that file for this one),
// else nowhere in particular (the working folder).
TEST(LauncherPick, StartingPlace)
{
    struct Case {
        const char *own, *other, *start;
    } cases[] = {
        {"/games/gb/Rom.gb", "/bios/sgb.sfc", "/games/gb/Rom.gb"},
        {"", "/games/gb/Rom.gb", "/games/gb/"},
        {"", "/rom.gb", "/"},
        {"", "rom.gb", ""}, // a bare name is in the working folder anyway
        {"", "", ""},
        {"sgb.sfc", "/games/gb/Rom.gb", "sgb.sfc"},
    };
    // With an empty own path, the other file's path is cut after its last slash: /games/gb/Rom.gb
    // gives /games/gb/ and /rom.gb gives /. The last row shows that an own path wins even as a
    // bare name.
    for (const Case &c : cases)
        EXPECT_EQ(file_pick_start(c.own, c.other), c.start) << c.own << " | " << c.other;
}

// Below 1024 the bytes are shown as they are. Above that, a value under ten units gets one decimal
// and a larger one none, both cut: 10239 / 1024 is 9.99 and gives 9.9 KB, and 1048575 bytes stay
// at 1023 KB instead of becoming 1024 KB.
TEST(LauncherPick, BrowserSizes)
{
    struct Case {
        unsigned long long bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {300, "300 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1535, "1.4 KB"}, // cut, not rounded
        {10239, "9.9 KB"},
        {10240, "10 KB"},
        {32768, "32 KB"},
        {262144 + 512, "256 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.0 MB"},
        {8u << 20, "8.0 MB"},
        {5ull << 30, "5.0 GB"},
        {3ull << 40, "3.0 TB"},
        {5000ull << 40, "5000 TB"}, // no larger unit
    };
    for (const Case &c : cases) {
        char text[24];
        file_browser_size_text(c.bytes, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
}

} // namespace
