// The supported game's playfield and status bar, for the wide view.
#pragma once

#include <cstdint>

struct WideProfile {
    uint8_t hud_wx;        // WX of the status-bar window
    uint8_t hud_wy;        // WY of the status-bar window
    uint16_t field_width;  // playfield size in pixels; 0: no status-bar handling
    uint16_t field_height;
    uint16_t reserved;
};

// The supported game's profile, or none (all zero) for other games.
extern WideProfile wide_profile;
