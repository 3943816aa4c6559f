// Identification of the user's ROM and Super Game Boy BIOS files.
#pragma once

#include <cstddef>
#include <cstdint>

// FILE_OTHER: a Game Boy image, but not the supported one (ROMs only).
enum { FILE_MISSING = 0, FILE_WRONG = 1, FILE_OK = 2, FILE_OTHER = 3 };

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
// An image the program can run: at least 32 KiB with a header whose
// checksum (0x14D) holds, as the boot ROM demands.
bool rom_image_valid(const uint8_t *data, size_t size);
bool rom_build_has_crc(void);
