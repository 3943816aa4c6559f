// Starting new games at a chosen stage, by a permanent ROM patch of the
// new-game routine.
#pragma once

#include <cstddef>

constexpr int STAGE_COUNT = 32;

// "W-S" (W 1-8, S 1-4) to the index (W - 1) * 4 + (S - 1); -1 when invalid.
int stage_parse(const char *text);
void stage_name(int index, char *buf, size_t size);
// The launcher's world-wise step: the first stage of the previous, the same
// or the next world.
int stage_step(int index, int direction);
// False, leaving the image as it is, for index 0 or out of range, after any
// cheat patch, or when the image does not hold the expected code.
bool stage_apply(int index);
