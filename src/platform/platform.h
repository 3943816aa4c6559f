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

// Rewind (state/rewind.cpp): the rewind key or a pad's left trigger is
// held; and the host's part of one step back: the state's picture shown,
// events and controllers read, the frame's pace kept, no sound.
bool platform_rewind_held(void);
void platform_rewind_frame(void);

// A file-size limit (ulimit -f) fails the write that passes it with EFBIG,
// reported like any failed write, instead of killing the process. Process
// wide: called once at start-up.
void signals_ignore_file_size(void);

extern const uint32_t dmg_palette[4];
// The current frame in the current view as ARGB; scale_hint 0 = unknown.
const uint32_t *compose_frame(int *out_w, int *out_h, int scale_hint);
