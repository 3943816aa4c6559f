// Starting new games at a chosen stage.
#pragma once

#include <cstddef>

// "W-S" (W 1-8, S 1-4) to the index (W - 1) * 4 + (S - 1); -1 when invalid.
int stage_parse(const char *text);
void stage_name(int index, char *buf, size_t size);
bool stage_apply(int index);
