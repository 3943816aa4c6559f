// Identification of the user's ROM and Super Game Boy BIOS files.
#pragma once

#include <cstdint>

enum { FILE_MISSING = 0, FILE_WRONG = 1, FILE_OK = 2 };

int rom_file_status(const char *path, uint32_t *out_crc);
int bios_file_status(const char *path);
// Newly allocated paths (free()), or null.
char *rom_find(void);
char *bios_find(void);
const char *rom_default_name(void);
