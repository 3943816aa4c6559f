// Memory access bound into the native code in place of mem_read/mem_write:
// the same results and side effects, with the common regions inline.
#pragma once

#include <cstdint>

uint8_t native_mem_read(uint16_t addr);
void native_mem_write(uint16_t addr, uint8_t v);
