// The header of the WAV files the host writes: 48000 Hz, stereo, 16-bit PCM.
#pragma once

#include <cstdint>

// The 44-byte header of a file holding the given number of stereo frames.
void wav_header(uint8_t h[44], uint64_t frames);
