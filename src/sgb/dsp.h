// The S-DSP: eight BRR voices with Gaussian interpolation, ADSR and
// GAIN envelopes, pitch modulation, noise and the echo unit with its 8-tap FIR
// filter. One dsp_sample() per 32 SPC700 cycles appends one 32 kHz stereo
// frame to the output ring.
#pragma once

#include <cstddef>
#include <cstdint>

// Register addresses (global ones; per voice v the registers are 0xv0-0xv9).
enum : uint8_t {
    DSP_VOLL = 0x00, DSP_VOLR = 0x01, DSP_PL = 0x02, DSP_PH = 0x03, DSP_SRCN = 0x04,
    DSP_ADSR1 = 0x05, DSP_ADSR2 = 0x06, DSP_GAIN = 0x07, DSP_ENVX = 0x08, DSP_OUTX = 0x09,
    DSP_MVOLL = 0x0C, DSP_MVOLR = 0x1C, DSP_EVOLL = 0x2C, DSP_EVOLR = 0x3C,
    DSP_KON = 0x4C, DSP_KOFF = 0x5C, DSP_FLG = 0x6C, DSP_ENDX = 0x7C,
    DSP_EFB = 0x0D, DSP_PMON = 0x2D, DSP_NON = 0x3D, DSP_EON = 0x4D,
    DSP_DIR = 0x5D, DSP_ESA = 0x6D, DSP_EDL = 0x7D, DSP_C0 = 0x0F  // Cn at 0xn F
};

enum { DSP_ENV_RELEASE = 0, DSP_ENV_ATTACK = 1, DSP_ENV_DECAY = 2, DSP_ENV_SUSTAIN = 3 };

#define DSP_RING_FRAMES 8192

struct DspVoice {
    uint8_t active;
    uint16_t brr_addr;
    int16_t samples[19];  // 3 carried over, then the 16 of the current block (x2)
    int pos;              // 0-15 within the block
    int frac;             // 0-4095
    int env;              // 0-0x7FF
    int hidden_env;
    int env_mode;
    int kon_delay;
};

struct Dsp {
    uint8_t regs[128];
    DspVoice voice[8];
    uint8_t kon_pending;
    int counter;
    uint16_t noise;
    int echo_offset, echo_length;
    int16_t fir_hist[8][2];
    int fir_pos;
    uint32_t ring[DSP_RING_FRAMES];  // left in the low 16 bits, right in the high 16
    size_t ring_read, ring_write, ring_count;
    int16_t gauss[512];
};

extern Dsp dsp;

// The envelope and noise rate table.
extern const uint16_t dsp_rate_period[32];
extern const uint16_t dsp_rate_offset[32];

void dsp_reset(void);
uint8_t dsp_read(uint8_t addr);
void dsp_write(uint8_t addr, uint8_t v);
void dsp_sample(void);
size_t dsp_take_samples(uint32_t *out, size_t max);
// Save states (state/snapshot.h): the unit, and the frames not taken yet.
size_t dsp_state_save(uint8_t *out);
bool dsp_state_load(const uint8_t *in, size_t n, bool apply);
size_t dsp_queue_save(uint8_t *out);
bool dsp_queue_load(const uint8_t *in, size_t n, bool apply);

// Internal, exposed for the tests.
void gauss_init(void);
void brr_decode_block(DspVoice *v);
bool dsp_rate_fires(int rate);
