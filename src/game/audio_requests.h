// Where the supported game asks its sound driver for music and effects, and
// the bytes that tell which channels its effects use and whether it is
// paused (work-RAM addresses).
#pragma once

#include <cstdint>

struct AudioRequestTable {
    uint16_t music_addr;    // the song request
    uint16_t sfx_addr;      // the sound-effect request
    uint16_t channels_addr; // bits 0-3: channels 1-4 are in use by effects
    uint16_t pause_addr;
    uint8_t pause_mask;  // bits of the pause byte that mean paused
    uint8_t music_stop;  // the song request that means silence
    uint8_t ignore_mask; // requests with any of these bits are ignored
};

// A compile-time constant, so the memory map's test for the two request
// addresses on every work-RAM write costs what literal addresses would.
inline constexpr AudioRequestTable audio_request_table = {0xD900, 0xD901, 0xD90C, 0xD95E, 0x01, 0x00, 0x80};
