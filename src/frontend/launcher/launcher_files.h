// The launcher's ROM and BIOS: their statuses, the search at start, and the
// files picked in a dialog or dropped onto the window.
#pragma once

#include <cstdint>

enum { ACCEPT_DROP = 0, ACCEPT_ROM = 1, ACCEPT_BIOS = 2 };

// Fills empty or missing paths of launcher_settings from the usual names,
// then classifies both.
void launcher_files_search(void);
// Classifies the current paths again.
void launcher_files_classify(void);
int launcher_rom_status(void);
uint32_t launcher_rom_crc(void);
int launcher_bios_status(void);

// Stores the path as the ROM or the BIOS when it qualifies and says why in
// the status line.
void launcher_accept_file(const char *path, int kind);
void launcher_clear_bios(void);
