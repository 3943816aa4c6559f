// The run options, shared by every module.
#include "gb.h"

Options opt = {
    true,          // sgb
    false, false, false, false, false, false, false,
    0,             // scale
    VIEW_ORIGINAL, // view
    0,             // max_frames
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
