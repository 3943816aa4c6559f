// Save states: the whole machine in a file beside the battery save, one of
// nine slots, taken or applied at the next instruction boundary.
#pragma once

#include <cstdint>

// The current slot, 1 to 9.
int state_slot(void);
void state_select_next_slot(void);
// Save or load the current slot at the next instruction boundary; the
// outcome is reported with osd_message.
void state_request_save(void);
void state_request_load(void);

// Start-up, before the first instruction: the slots are the ROM's path with
// ".ss1" ... ".ss9" for its extension, as the battery save has ".sav";
// rom_crc is the image's CRC-32 as loaded, before any patch.
void state_init(const char *rom_path, uint32_t rom_crc);
// Start-up, before the first instruction: the machine becomes the state in
// the file. False (with its message) leaves the machine as it was.
bool state_load_file(const char *path);

// The run loop, at a boundary asked for with dispatch_request_boundary.
void state_boundary(void);
// The end of every frame: the rewind key and rewind's keeping of states.
void state_frame(void);

// The file's layout, for tests and tools. Little-endian fields:
//   0  "QDSTATE" and 0x1A     8  format version     12 the image's CRC-32
//   16 flags (bit 0: Super Game Boy)                 20 frame counter (64 bits)
//   28 snapshot size          32 stored size         36 CRC-32 of bytes 0-35
//   40 the snapshot, compressed with zstd             and of the stored bytes
constexpr uint32_t STATE_FORMAT_VERSION = 1;
constexpr int STATE_HEADER_SIZE = 40;
