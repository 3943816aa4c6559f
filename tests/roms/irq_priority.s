; Interrupt dispatch order and IF clearing. With several requests pending the
; lowest set bit of IE AND IF AND 0x1F is taken first (VBlank, STAT, timer,
; serial, joypad) and only that IF bit is cleared; RETI lets the next one in
; straight away. Each case: IE and IF written with IME clear, then EI.
	.include "common.inc"
	.include "irq_log.inc"

	.macro RUN ie, if
	ld a, #ie
	ld b, #if
	call run_case
	.endm

	.area _CODE
main:
	call lcd_off
	ld e, #0

	; All five: taken in priority order, each clearing its own bit.
	RUN 0x1F, 0x1F
	EXPECT_AT 0x01, irq_count, 5
	EXPECT_LOG 0x02, 0, 0x40, 0xFE, 0
	EXPECT_LOG 0x05, 1, 0x48, 0xFC, 0
	EXPECT_LOG 0x08, 2, 0x50, 0xF8, 0
	EXPECT_LOG 0x0B, 3, 0x58, 0xF0, 0
	EXPECT_LOG 0x0E, 4, 0x60, 0xE0, 0
	ldh a, (rIF)
	EXPECT 0x11, 0xE0

	; VBlank before timer; IF 0x05 becomes 0x04 at the first dispatch.
	RUN 0x05, 0x05
	EXPECT_AT 0x20, irq_count, 2
	EXPECT_LOG 0x21, 0, 0x40, 0xE4, 0
	EXPECT_LOG 0x24, 1, 0x50, 0xE0, 0

	; Requests that IE does not enable are skipped and stay in IF.
	RUN 0x1C, 0x1F
	EXPECT_AT 0x30, irq_count, 3
	EXPECT_LOG 0x31, 0, 0x50, 0xFB, 0
	EXPECT_LOG 0x34, 1, 0x58, 0xF3, 0
	EXPECT_LOG 0x37, 2, 0x60, 0xE3, 0
	ldh a, (rIF)
	EXPECT 0x3A, 0xE3

	; Only the five source bits of IE count.
	RUN 0xE0, 0x1F
	EXPECT_AT 0x40, irq_count, 0
	ldh a, (rIF)
	EXPECT 0x41, 0xFF

	; One source enabled, the others flagged: only it is taken.
	RUN 0x08, 0x1F
	EXPECT_AT 0x50, irq_count, 1
	EXPECT_LOG 0x51, 0, 0x58, 0xF7, 0
	ldh a, (rIF)
	EXPECT 0x54, 0xF7

	jp report_pass

; A = IE, B = IF; runs with IME set for a few instructions.
run_case:
	push af
	push bc
	call irq_log_reset
	pop bc
	pop af
	ldh (rIE), a
	ld a, b
	ldh (rIF), a
	ei
	nop
	nop
	nop
	nop
	nop
	nop
	nop
	nop
	di
	xor a
	ldh (rIE), a
	ret
