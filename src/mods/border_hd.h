// The Super Game Boy border at high resolution: from the whole replacement
// border or the replaced border tiles, cached until its source changes.
#pragma once

#include <cstddef>
#include <cstdint>

// `image` is the composed frame (`width` wide) with the 256 x 224 screen at
// column `offset`; `out` the enlarged frame (`stride` pixels per row).
void border_hd_draw(const uint32_t *image, int width, int offset, uint32_t *out, size_t stride, int n);
