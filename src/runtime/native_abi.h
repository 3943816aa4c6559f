/* The host functions that the generated code calls besides the instruction
 * helpers of cpu_ops.h, bound through native_helpers(). Compiled into the
 * host and, as embedded text, into the generated code, so both sides see
 * one declaration: keep it in the common subset of C and C++. */
#ifndef NATIVE_ABI_H
#define NATIVE_ABI_H

/* SET_BC to SET_HL, and the HL accesses of plain instructions */
void native_set_bc(uint16_t v);
void native_set_de(uint16_t v);
void native_set_hl(uint16_t v);
uint8_t native_rd_hl(void);
void native_wr_hl(uint8_t v);

/* The check before each instruction. On x86-64 outside Windows it leaves
 * the native function itself when the function must return
 * (native_check.cpp), which spares every check its test and jump; elsewhere
 * a nonzero result asks the caller to return (int, as TinyCC widens a bool
 * after every call). */
#if defined(__x86_64__) && !defined(_WIN64)
#define NATIVE_CHECK_LEAVES 1
#ifdef __cplusplus
extern "C" {
#endif
void native_irq(uint16_t at);
void native_irqb(uint16_t at, unsigned bank);
#ifdef __cplusplus
}
#endif
#else
int native_irq(uint16_t at);
int native_irqb(uint16_t at, unsigned bank);
#endif

/* The QUIET comparison, HALT, STOP */
int native_quiet(int n);
void native_halt(void);
void native_stop(void);

#endif
