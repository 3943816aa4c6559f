// The Super Game Boy's SNES-side sound: the sound driver found in a
// user-supplied SGB BIOS runs on the emulated SPC700 and S-DSP; SOUND commands reach it through the four ports, SOU_TRN blocks
// are uploaded into sound RAM, and its 32 kHz output is mixed into the host's
// 48 kHz stream. Without a usable BIOS every entry point does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest BIOS file accepted (a file of exactly this size is accepted).
#define SGB_BIOS_MAX (1024 * 1024)
// SPC700 cycles per handheld frame: 1 024 000 Hz * 70224 / 4 194 304.
#define SGB_SPC_CYCLES_PER_FRAME 17144.53125
// Frames the driver may leave the ports unechoed before the values are sent anyway.
#define SGB_SOUND_MAX_RETRIES 128

// True if the file is 1 byte to 1 MiB and contains a driver stream.
bool sgb_bios_valid(const char *bios_path);
// Loads the driver from the BIOS into sound RAM and starts it.
bool sgb_sound_init(const char *bios_path);
bool sgb_sound_enabled(void);
// From the SOUND command: packet bytes 1-4 become the pending
// values of ports 1, 2, 3 and 0.
void sgb_sound_command(const uint8_t *packet);
// From SOU_TRN: a chain of upload blocks, n = 4096.
void sgb_sound_transfer(const uint8_t *data, size_t n);
// Once per handheld frame (from sgb_frame): handshake, then run the SPC700.
void sgb_sound_frame(void);
// Adds n stereo frames (interleaved left, right) of SGB sound into buf.
void sgb_sound_mix(int16_t *buf, size_t n, int rate);
// Save states (state/snapshot.h): the driver's handshake with the SPC700
// and S-DSP, and the S-DSP's output not mixed yet.
size_t sgb_sound_state_save(uint8_t *out);
bool sgb_sound_state_load(const uint8_t *in, size_t n, bool apply);

// ---- Internals, exposed for the tests and the benchmark ----

// The module record.
struct SgbSound {
    bool enabled;
    uint8_t sent[4];
    uint8_t pending[4];
    int retries;
    double cycle_remainder;
    double phase;
    int16_t prev[2], cur[2];
    uint8_t logged_in[4], logged_out[4];
};
extern SgbSound sgb_snd;

// Back to the state at program start (disabled, everything zero). Test aid;
// the program itself never unloads the driver.
void sgb_sound_reset(void);

// The BIOS image after the copier-header rule: when size % 32768 == 512 the
// first 512 bytes are skipped. Returns the start and updates *size.
const uint8_t *sgb_bios_strip_header(const uint8_t *data, size_t *size);
// The structural driver search over an image (header already stripped): the
// offset of the first accepted chain, or false.
bool sgb_find_driver(const uint8_t *data, size_t size, size_t *offset);
// The optional second stream (one block at 0x2B00, entry 0x0400).
bool sgb_find_second_stream(const uint8_t *data, size_t size, size_t *offset);
// Loads an image that is already in memory (header rule included), as
// sgb_sound_init does after reading the file; `name` is used in the message.
bool sgb_sound_init_image(const uint8_t *data, size_t size, const char *name);
