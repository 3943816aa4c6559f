// Test and diagnostic outputs: hash log, deterministic input, RAM log,
// button holds, WAV capture, screenshot and the end-of-run lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Input script, hash log and WAV file; prints its own error and fails.
bool diag_init(void);
bool random_input_active(void);
bool wav_capture_open(void);

void hash_log_frame(void);
void random_input_frame(void);
void ramlog_frame(void);
void hold_frame(void);
void wav_capture_frame(void);

uint64_t frame_hash(void);

// Save states (state/snapshot.h): the random input's generator and the holds.
size_t diag_state_save(uint8_t *out);
bool diag_state_load(const uint8_t *in, size_t n, bool apply);

// Shutdown steps, in the order platform_shutdown runs them. A file that
// cannot be written is reported with its reason as it fails.
void screenshot_write(void);
void vram_dump_write(void);
void debug_lines_write(void);
// Closes the hash log and the WAV; false when any output file of the run
// failed, here or before.
bool diag_close(void);
// The seed of an "--input random:SEED" script; false for any other text.
bool diag_input_seed(const char *script, uint64_t *seed);
