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

/* The check before each instruction (nonzero: the function returns; int, as
 * TinyCC widens a bool after every call), the QUIET comparison, HALT, STOP */
int native_irq(uint16_t at);
int native_irqb(uint16_t at, unsigned bank);
int native_quiet(int n);
void native_halt(void);
void native_stop(void);

#endif
