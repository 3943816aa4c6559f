// The native code's memory access: the interpreter's inline fast paths for
// ROM, work RAM and high RAM (one definition, in interp_inline.h), the rest
// through the memory map.
#include "runtime/native_mem.h"

#include "cpu/interp_inline.h"

uint8_t native_mem_read(uint16_t addr)
{
    return interp_read(addr);
}

void native_mem_write(uint16_t addr, uint8_t v)
{
    interp_write(addr, v);
}
