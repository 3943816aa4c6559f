// Where the launcher's settings and cheats files live.
#pragma once

// QD_LAUNCHER_CONFIG exactly as given (also when empty), else "launcher.ini"
// in the SDL preference folder; computed once. Null when there is no folder.
const char *launcher_settings_path(void);

// "cheats.txt" beside the settings file (the bare name when the settings path
// has no folder part); null without a settings path. The buffer is rebuilt on
// every call.
const char *launcher_cheats_path(void);

// The cheats path for a settings path into out; false when it does not fit.
bool cheats_path_beside(const char *settings, char out[1024]);

// The folder of the settings file with its trailing separator (the player's
// data folder: mod packs, and a ROM and BIOS of an installed program); null
// when the settings path has no folder part.
const char *user_data_folder(void);
