// The file dialogs: the system's own (os_file_dialog), else the launcher's
// browser. The launcher window keeps drawing and handling events while a
// dialog is open.
#include "frontend/launcher/file_picker.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "frontend/launcher/file_browser.h"
#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/launcher/ui.h"
#include "os/os.h"

namespace {

const char *const ROM_SUFFIXES[] = {".gb", ".gbc", nullptr};
const char *const BIOS_SUFFIXES[] = {".sfc", ".smc", ".bin", nullptr};

const FileDialog DIALOGS[2] = {
    {"Select the Quendrill ROM", "Game Boy ROM (*.gb;*.gbc)", ROM_SUFFIXES, ACCEPT_ROM, "ONLY ROMS"},
    {"Select the Super Game Boy BIOS", "Super Game Boy BIOS (*.sfc;*.smc;*.bin)", BIOS_SUFFIXES, ACCEPT_BIOS,
     "ONLY BIOS FILES"},
};

// Keeps the launcher window alive while the dialog has the user's attention:
// it is redrawn, controllers are followed, and input meant for the launcher
// is dropped (the dialog is modal). A quit request cancels the dialog and is
// passed on to the launcher.
bool pump_while_open(void)
{
    bool quit = false;
    SDL_Event e;
    while (ui_poll(&e)) {
        if (e.type == SDL_QUIT)
            quit = true;
        else if (e.type == SDL_DROPFILE)
            SDL_free(e.drop.file);
    }
    launcher_draw_main();
    ui_present();
    return quit;
}

} // namespace

const FileDialog &pick_dialog(int which)
{
    return DIALOGS[which == PICK_BIOS ? 1 : 0];
}

bool file_pick(const FileDialog &dialog, const char *current, char *out, size_t size)
{
    // QD_LAUNCHER_PICK answers every dialog with its value; empty cancels.
    if (const char *answer = getenv("QD_LAUNCHER_PICK")) {
        if (!answer[0])
            return false;
        snprintf(out, size, "%s", answer);
        return true;
    }
    OsDialogResult r = os_file_dialog(dialog, current, out, size, pump_while_open);
    if (r != OS_DIALOG_NONE)
        return r == OS_DIALOG_CHOSEN;
    return file_browser_run(dialog, current, out, size);
}

std::string file_pick_start(const char *own, const char *other)
{
    if (own[0])
        return own;
    // ROM and BIOS tend to live together: the other one's folder, as a
    // folder ("/" at the end), so that no dialog takes its file for this one
    const char *slash = strrchr(other, '/');
    return slash ? std::string(other, (size_t)(slash - other) + 1) : std::string();
}

void file_pick_for(int which)
{
    const FileDialog &dialog = pick_dialog(which);
    const LauncherSettings &s = launcher_settings;
    const std::string start = which == PICK_ROM ? file_pick_start(s.rom, s.bios) : file_pick_start(s.bios, s.rom);
    // larger than a stored path, so that one that does not fit is refused
    // rather than cut into the name of another file
    static char chosen[LAUNCHER_PATH * 4];
    if (file_pick(dialog, start.c_str(), chosen, sizeof chosen))
        launcher_accept_file(chosen, dialog.accept);
}
