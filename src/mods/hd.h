// The high-resolution picture: the composed frame enlarged by a whole factor,
// its game area redrawn from the replacement tiles and its Super Game Boy
// border from the replacement border.
#pragma once

#include <cstdint>

// True when it produced the enlarged image (kept until the next call).
bool mods_compose_hd(int view, const uint32_t *image, int width, int height, int scale_hint,
                     const uint32_t **out, int *out_w, int *out_h);
// The output factor for a scale hint, or 0 when no high-resolution picture
// is to be made.
int mods_hd_scale(int scale_hint);
