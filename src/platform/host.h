// Internal interface of the platform module: the SDL side of the frame loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Steps of platform_init that start SDL (window, renderer, audio, pads).
bool host_start(void);
bool host_has_window(void);
void host_present(void);
void host_poll_events(void);
void host_read_controllers(void);
// Queues the frame's audio; false when fast-forward skips the rest of the frame.
bool host_queue_audio(const int16_t *frames, size_t count);
void host_pace(void);
void host_quit(void);

// Sound unit samples with the SNES side, the dump's recording and the
// replacement audio mixed in; returns the number of stereo frames.
size_t platform_collect_audio(int16_t *buf, size_t max_frames);
