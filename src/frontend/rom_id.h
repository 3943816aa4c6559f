// Identification of the user's ROM and Super Game Boy BIOS files.
#pragma once

#include <cstdint>

enum { FILE_MISSING = 0, FILE_WRONG = 1, FILE_OK = 2 };

// Only regular files count: a folder or FIFO under a ROM or BIOS name is
// missing.
int rom_file_status(const char *path, uint32_t *out_crc);
int bios_file_status(const char *path);
// Newly allocated paths (free()), or null.
char *rom_find(void);
char *bios_find(void);
const char *rom_default_name(void);
// The CRC-32 is the supported image's. A build made without a ROM (built-in
// CRC 0) supports none, unless QD_EXPECT_CRC32 names the value.
bool rom_crc_supported(uint32_t crc);
bool rom_build_has_crc(void);
