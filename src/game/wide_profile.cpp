#include "game/wide_profile.h"

// The play screen keeps an 8-line status bar at the bottom over a playfield of
// 34 x 34 tiles.
WideProfile wide_profile = {7, 136, 272, 272, 0};
