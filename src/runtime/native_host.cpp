// The native code's memory access and instruction helpers, compiled here
// from the interpreter's inline fast paths and cpu_ops.h (one definition of
// each), so both paths run the same semantics.
#include "runtime/native_host.h"

#include "cpu/interp_inline.h"
#include "cpu_ops.h"

uint8_t native_mem_read(uint16_t addr)
{
    return interp_read(addr);
}

void native_mem_write(uint16_t addr, uint8_t v)
{
    interp_write(addr, v);
}

void native_set_bc(uint16_t v)
{
    SET_BC(v);
}

void native_set_de(uint16_t v)
{
    SET_DE(v);
}

void native_set_hl(uint16_t v)
{
    SET_HL(v);
}

uint8_t native_rd_hl(void)
{
    return RD(HL);
}

void native_wr_hl(uint8_t v)
{
    WR(HL, v);
}

namespace {

template <typename F> void *host(F *fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

// cpu_ops.h's helpers, then native_abi.h's functions.
#define QD_NATIVE_HELPERS(X)                                                                                           \
    X(push16) X(pop16) X(inc8) X(dec8) X(add_hl) X(sp_plus_e) X(alu_add) X(alu_adc) X(alu_sub) X(alu_sbc) X(alu_cp)    \
    X(alu_and) X(alu_xor) X(alu_or) X(rlc) X(rrc) X(rl) X(rr) X(sla) X(sra) X(srl) X(swap) X(bit_n) X(daa)             \
    X(native_set_bc) X(native_set_de) X(native_set_hl) X(native_rd_hl) X(native_wr_hl)                                 \
    X(native_irq) X(native_irqb) X(native_quiet) X(native_halt) X(native_stop)
#define QD_HELPER_ENTRY(name) {#name, host(&name)},

const NativeHelper *native_helpers(size_t *count)
{
    static const NativeHelper table[] = {QD_NATIVE_HELPERS(QD_HELPER_ENTRY)};
    *count = sizeof table / sizeof table[0];
    return table;
}
