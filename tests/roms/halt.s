; HALT waits, emulating time, until IE AND IF is not 0. It returns whether or
; not IME is set: with IME clear execution goes on after HALT without a
; handler (and without running the next instruction twice); with IME set the
; handler is entered and returns to the instruction after HALT. Requests that
; IE does not enable do not end it.
	.include "common.inc"
	.include "irq_log.inc"

	.area _CODE
main:
	call irq_log_reset

	; LCD on, IE = VBlank, IME clear: returns at the start of line 144.
	ld a, #INT_VBLANK
	ldh (rIE), a
	ld a, #100
	call wait_ly
	xor a
	ldh (rIF), a
	halt
	ldh a, (rLY)
	EXPECT 0x01, 144
	ldh a, (rIF)
	EXPECT 0x02, 0xE1

	call lcd_off

	; IE = timer, joypad flagged but not enabled, IME clear: HALT ends at the
	; overflow, when TIMA has just been reloaded from TMA.
	ld a, #INT_TIMER
	ldh (rIE), a
	call timer_overflow_soon
	ld a, #INT_JOYPAD
	ldh (rIF), a
	halt
	ldh a, (rTIMA)
	EXPECT 0x10, 0x80
	ldh a, (rIF)
	EXPECT 0x11, 0xF4
	EXPECT_AT 0x12, irq_count, 0

	; The same with IME set: the handler runs once and returns after HALT.
	call timer_overflow_soon
	xor a
	ldh (rIF), a
	ld e, #0
	ei
	halt
	inc e
	inc e
	di
	EXPECT_AT 0x20, irq_count, 1
	EXPECT_LOG 0x21, 0, 0x50, 0xE0, 0
	ld a, e
	EXPECT 0x24, 2

	; A request already pending, IME clear: the next instruction runs once.
	ld a, #INT_VBLANK
	ldh (rIE), a
	ldh (rIF), a
	ld e, #0
	halt
	inc e
	ld a, e
	EXPECT 0x30, 1
	EXPECT_AT 0x31, irq_count, 1

	jp report_pass

; TIMA overflows 256 cycles from now and reloads with 0x80.
timer_overflow_soon:
	xor a
	ldh (rTAC), a
	ld a, #0x80
	ldh (rTMA), a
	ld a, #0xF0
	ldh (rTIMA), a
	ld a, #0x05
	ldh (rTAC), a
	ret
