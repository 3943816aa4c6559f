// Placeholder sound unit until the real one lands: silent, registers read 0xFF.
#include <cstddef>
#include <cstdint>

#include "gb.h"

uint8_t apu_read(uint16_t) { return 0xFF; }
void apu_write(uint16_t, uint8_t) {}
void apu_tick(int) {}
void apu_init(int) {}
int apu_sample_rate(void) { return 0; }
size_t apu_take_samples(int16_t *, size_t) { return 0; }
