// The host: window, presentation, frame loop, input, audio, test outputs.
#pragma once

#include <cstdint>

// Battery-save path registered by start-up (null: saves are off).
extern const char *save_path;

bool platform_init(void);
// End-of-run outputs (screenshot, logs, save, captures); does not exit.
// False when an output file the run was asked for was not written (each
// failure has printed its line): the caller's exit status is then 1.
bool platform_shutdown(void);

extern const uint32_t dmg_palette[4];
// The current frame in the current view as ARGB; scale_hint 0 = unknown.
const uint32_t *compose_frame(int *out_w, int *out_h, int scale_hint);
