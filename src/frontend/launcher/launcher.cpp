// The launcher's entry: settings, file search, cheat list, the window, the
// main screen, and the hand-over of the user's choices to start-up.
#include "frontend/launcher/launcher.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/launcher/ui.h"
#include "gb.h"
#include "platform/pads.h"

// Takes the user from SDL start-up to a running game or a quit, and carries the result out in the
// caller's buffers. The order in launcher_run matters: the search fills gaps in the loaded
// settings, and launcher_main_start picks its greeting from the ROM status the search leaves
// behind. The launcher object holds the state shared with the screens: selection, cheat list, mods
// folder and the pending start warning. When the main loop returns 1, the settings are saved and
// launcher_hand_over copies them to opt and the choice.
LauncherState launcher;

namespace {

void load_cheats(void)
{
    // A null path counts as loaded. The flag is cleared for an unreadable file alone, and the
    // cheats screen then refuses to save over it.
    const char *path = launcher_cheats_path();
    launcher.cheat_count = cheats_load(path, launcher.cheats, LAUNCHER_MAX_CHEATS);
    launcher.cheats_loaded = !path || !cheats_file_unreadable(path);
}

// A warning shown as the game starts stays up long enough to be read.
void hold_warning(void)
{
    // 90 waits of 16 ms make about 1.4 seconds; pumping keeps the window responding to the system
    // meanwhile.
    for (int i = 0; i < 90; i++) {
        SDL_PumpEvents();
        SDL_Delay(16);
    }
}

} // namespace

void launcher_hand_over(char *rom_path, char *bios_path, LauncherChoice *choice)
{
    const LauncherSettings &s = launcher_settings;
    // Without a choice no option is kept, so the settings overwrite them all.
    const unsigned keep = choice ? choice->keep : 0;
    if (!(keep & LAUNCHER_KEEP_SGB))
        opt.sgb = s.hardware == 0;
    if (!(keep & LAUNCHER_KEEP_FULLSCREEN))
        opt.fullscreen = s.fullscreen != 0;
    if (!(keep & LAUNCHER_KEEP_SWAP_AB))
        opt.swap_ab = s.swap_ab != 0;
    if (!(keep & LAUNCHER_KEEP_NO_SAVE))
        opt.no_save = s.save == 0;
    if (!(keep & LAUNCHER_KEEP_INTERP))
        opt.interp_only = s.interpreter != 0;
    if (!(keep & LAUNCHER_KEEP_SCALE))
        opt.scale = s.scale;
    if (!(keep & LAUNCHER_KEEP_VIEW))
        opt.view = s.view;
    if (!(keep & LAUNCHER_KEEP_UNTHROTTLED))
        opt.unthrottled = s.uncapped != 0;
    snprintf(rom_path, LAUNCHER_PATH, "%.1023s", s.rom);
    // Tests opt.sgb rather than the hardware setting, so a command-line choice counts; it must
    // therefore follow the assignment above. In Game Boy mode, or with a BIOS that fails its
    // check, the path goes out empty.
    const bool bios = opt.sgb && launcher_bios_status() == FILE_OK;
    snprintf(bios_path, LAUNCHER_PATH, "%.1023s", bios ? s.bios : "");
    if (!choice)
        return;
    // the settings and the cheat list live for the whole run
    choice->mod_count = s.mod_count;
    for (int i = 0; i < s.mod_count; i++)
        choice->mods[i] = s.mods[i];
    choice->dump = s.dump != 0;
    choice->stage = s.stage;
    choice->cheat_count = cheats_enabled_codes(launcher.cheats, launcher.cheat_count, choice->cheats, 64);
}

bool launcher_run(const char *mods_dir, char *rom_path, char *bios_path, LauncherChoice *choice)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        if (choice)
            choice->failed = true;
        return false;
    }
    launcher.mods_dir = mods_dir;
    launcher_settings_load();
    launcher_files_search();
    launcher_settings_mark();
    load_cheats();
    launcher_main_start();
    // outranks the greeting: the user can act on it
    if (launcher_settings_unreadable() && !launcher.cheats_loaded)
        launcher_set_status(UI_ERROR, "CANNOT READ THE SETTINGS AND CHEATS FILES - CHANGES WILL NOT BE SAVED");
    else if (launcher_settings_unreadable())
        launcher_set_status(UI_ERROR, "CANNOT READ THE SETTINGS FILE - SETTINGS WILL NOT BE SAVED");
    else if (!launcher.cheats_loaded)
        launcher_set_status(UI_ERROR, "CANNOT READ THE CHEATS FILE - CHEAT CHANGES WILL NOT BE SAVED");
    if (!ui_open()) {
        if (choice)
            choice->failed = true;
        return false;
    }
    char *base = SDL_GetBasePath();
    pads_init(base);
    SDL_free(base);

    const int result = launcher_main_loop();
    if (result == 1) {
        // A core given on the command line outranks the setting, here as in launcher_hand_over.
        const bool interp = choice && (choice->keep & LAUNCHER_KEEP_INTERP) ? opt.interp_only
                                                                            : launcher_settings.interpreter != 0;
        if (launcher.start_warning) {
            launcher_draw_main();
            ui_present();
            hold_warning();
        } else if (!interp) {
            // The main loop has ended and draws no more frames, so the message has to be drawn and
            // presented by hand.
            launcher_set_status(UI_ACCENT, "RECOMPILING YOUR ROM TO NATIVE CODE...");
            launcher_draw_main();
            ui_present();
        }
        // Playing saves unconditionally, while quitting writes only changed settings.
        launcher_settings_save();
        launcher_hand_over(rom_path, bios_path, choice);
    } else {
        launcher_settings_save_if_changed();
    }
    ui_close();
    return result == 1;
}
