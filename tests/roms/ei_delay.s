; EI sets IME only after the next instruction, so that instruction always runs
; before a pending interrupt; DI straight after EI therefore lets nothing in.
; RETI sets IME at once. Register E counts the instructions run by the code
; under test; the handlers log it.
	.include "common.inc"
	.include "irq_log.inc"

	.macro PENDING ie, if
	call irq_log_reset
	ld a, #ie
	ldh (rIE), a
	ld a, #if
	ldh (rIF), a
	ld e, #0
	.endm

	.area _CODE
main:
	call lcd_off

	; The instruction after EI runs first.
	PENDING 0x01, 0x01
	ei
	inc e
	inc e
	inc e
	di
	EXPECT_AT 0x01, irq_count, 1
	EXPECT_LOG 0x02, 0, 0x40, 0xE0, 1
	ld a, e
	EXPECT 0x05, 3

	; EI; DI: nothing is taken, the request stays.
	PENDING 0x01, 0x01
	ei
	di
	inc e
	inc e
	EXPECT_AT 0x10, irq_count, 0
	ldh a, (rIF)
	EXPECT 0x11, 0xE1

	; EI; x; DI: the delay is one instruction, DI after it is too late.
	PENDING 0x01, 0x01
	ei
	inc e
	di
	inc e
	EXPECT_AT 0x20, irq_count, 1
	EXPECT_LOG 0x21, 0, 0x40, 0xE0, 1

	; RETI: the next request is taken before the interrupted code resumes.
	PENDING 0x03, 0x03
	ei
	inc e
	inc e
	inc e
	di
	EXPECT_AT 0x30, irq_count, 2
	EXPECT_LOG 0x31, 0, 0x40, 0xE2, 1
	EXPECT_LOG 0x34, 1, 0x48, 0xE0, 1

	; EI; HALT with a request pending: HALT returns at once and the
	; interrupt is taken after it, returning to the next instruction.
	PENDING 0x01, 0x01
	ei
	halt
	inc e
	di
	EXPECT_AT 0x50, irq_count, 1
	EXPECT_LOG 0x51, 0, 0x40, 0xE0, 0
	ld a, e
	EXPECT 0x54, 1

	jp report_pass
