// Software drawing of the launcher's screens: time to redraw the whole
// 640 x 360 framebuffer of the main screen, once per launcher frame.
#include <chrono>
#include <cstdio>

#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/launcher/ui.h"

int main()
{
    launcher_settings_defaults(&launcher_settings);
    launcher_files_classify();
    launcher_main_start();
    const int n = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        launcher.selection = i % ROW_COUNT;
        launcher_draw_main();
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
    printf("main screen redraw: %.0f us per frame (%.1f%% of a 16 ms frame)\n", us, us / 160.0);
    return 0;
}
