// WAV files the host writes (48000 Hz, stereo, 16-bit PCM): the header, which
// the dump's song recordings share, and the --wav capture.
#pragma once

#include <cstddef>
#include <cstdint>

// The RIFF size is 32 bits: the most stereo frames a header can state.
constexpr uint64_t WAV_MAX_FRAMES = (0xFFFFFFFFull - 36) / 4;

// The 44-byte header of a file holding the given number of stereo frames
// (a larger number states WAV_MAX_FRAMES).
void wav_header(uint8_t h[44], uint64_t frames);

// Creates the capture file with the header of an empty recording; false
// after "cannot write PATH: REASON". `max_frames` is lowered by tests only.
bool wav_out_open(const char *path, uint64_t max_frames = WAV_MAX_FRAMES);
bool wav_out_active(void);
// Appends stereo frames. The capture stops, keeping what it has, at
// max_frames (with one warning) or at the first failed write (reported
// once; the header is then made to describe what reached the file).
void wav_out_append(const int16_t *frames, size_t count);
// Final header and close; false when some of the capture could not be
// written (already reported).
bool wav_out_close(void);
