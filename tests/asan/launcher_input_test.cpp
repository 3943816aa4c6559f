// Launcher input from outside under AddressSanitizer and UBSan: random
// settings files load into a record that is in range, terminated and written
// back the way it reads; random text drawn anywhere (also far off the
// framebuffer) and typed into fields stays inside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontend/launcher/launcher_settings.h"
#include "frontend/launcher/ui.h"
#include "test_util.h"

namespace {

std::string random_text(std::mt19937 &rng, size_t n)
{
    static const char interesting[] = "=\r\n|romsbiadwhcl_0123456789-+ ";
    std::string s(n, ' ');
    for (auto &c : s)
        c = rng() % 4 ? interesting[rng() % (sizeof interesting - 1)] : (char)(rng() % 255 + 1);
    return s;
}

TEST(LauncherInput, RandomSettingsFiles)
{
    TempDir t;
    const std::string path = t.file("launcher.ini");
    setenv("QD_LAUNCHER_CONFIG", path.c_str(), 1);
    std::mt19937 rng(13);
    static char once[8192], twice[8192];
    for (int i = 0; i < 300; i++) {
        std::string text = random_text(rng, rng() % 6000);
        if (i % 10 == 0)
            text = "rom=" + std::string(rng() % 3000, 'r') + "\nmods=" + std::string(rng() % 3000, 'm') + "|x\n";
        if (i == 1)
            text = std::string(65536, '\n') + "scale=3"; // over the size limit: defaults
        write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
        launcher_settings_load();
        const LauncherSettings &s = launcher_settings;
        ASSERT_LT(strnlen(s.rom, sizeof s.rom), sizeof s.rom);
        ASSERT_LT(strnlen(s.bios, sizeof s.bios), sizeof s.bios);
        ASSERT_LE(s.mod_count, LAUNCHER_MAX_MODS);
        for (int k = 0; k < s.mod_count; k++) {
            ASSERT_LT(strnlen(s.mods[k], LAUNCHER_MOD_NAME), (size_t)LAUNCHER_MOD_NAME);
            ASSERT_GT(strlen(s.mods[k]), 0u);
        }
        ASSERT_TRUE(s.view >= 0 && s.view <= 2 && s.scale >= 0 && s.scale <= 8 && s.stage >= 0 && s.stage < 32);
        if (i == 1) {
            ASSERT_EQ(s.scale, 0);
        }
        // what is written reads back the same
        const size_t n = launcher_settings_format(&s, once, sizeof once);
        ASSERT_GT(n, 0u);
        LauncherSettings again;
        launcher_settings_defaults(&again);
        launcher_settings_parse(&again, once);
        ASSERT_EQ(launcher_settings_format(&again, twice, sizeof twice), n);
        ASSERT_EQ(memcmp(once, twice, n), 0);
    }
    unsetenv("QD_LAUNCHER_CONFIG");

    // text handed over directly may hold lines longer than any file
    LauncherSettings s;
    launcher_settings_defaults(&s);
    const std::string huge = "rom=" + std::string(100000, 'r') + "\nscale=2";
    launcher_settings_parse(&s, huge.c_str());
    EXPECT_EQ(strlen(s.rom), 1023u);
    EXPECT_EQ(s.scale, 2);
}

TEST(LauncherInput, RandomTextAnywhere)
{
    std::mt19937 rng(17);
    for (int i = 0; i < 2000; i++) {
        const std::string text = random_text(rng, rng() % 300);
        const int x = (int)(rng() % 2000) - 1000, y = (int)(rng() % 1200) - 600;
        ui_text(x, y, text.c_str(), UI_TEXT);
        ui_user_text(x, y, text.c_str(), UI_TEXT); // descenders reach two rows further down
        ui_title(x, y, text.c_str());
        ui_badge(x, y, text.c_str(), UI_OK);
        ui_button(x, y, (int)(rng() % 700), (int)(rng() % 400), text.c_str(), rng() % 2, UI_BUTTON);
        const int n = (int)(rng() % 120);
        ASSERT_LE((int)strlen(ui_fit(text.c_str(), n)), std::max(n, 3));
        char field[192] = "";
        const size_t cap = rng() % 191 + 2;
        text_entry_append(rng() % 2 ? ENTRY_CODE : ENTRY_NAME, field, cap, text.c_str());
        ASSERT_LE(strlen(field) + 2, cap);
    }
}

} // namespace
