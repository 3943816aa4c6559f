; Cycle costs around interrupts. Dispatch takes 20 cycles; the handlers here
; are a lone RETI (16), which sets IME at once, so a second pending request
; is dispatched straight after it. Cycles per routine (RET excluded):
;
;   routine                               IME  pending  cycles
;   ld a,#1; ldh (IF),a                     1  -        8 + 12 + 20 + 16 = 56
;   ld a,#3; ldh (IF),a  (IE = 3)           1  -        20 + 2 * 36      = 92
;   ld a,#1; ldh (IF),a                     0  -        20, IF stays set
;   ei; di                                  0  VBlank   8, nothing taken
;   halt                                    0  VBlank   4, returns at once
;   ld a,#1; ldh (IF),a; ei; halt; di       0  -        20 + 8 + 36 + 4  = 68
	.include "common.inc"

	.area _VECTORS (ABS)
	.org 0x40
	reti
	.org 0x48
	reti
	.org 0x50
	reti
	.org 0x58
	reti
	.org 0x60
	reti

	.area _CODE
main:
	call lcd_off
	ld a, #INT_VBLANK
	ldh (rIE), a
	xor a
	ldh (rIF), a

	ei
	nop
	MEASURE request_vblank
	EXPECT16 0x01, 56
	ldh a, (rIF)
	EXPECT 0x02, 0xE0

	ld a, #INT_VBLANK|INT_STAT
	ldh (rIE), a
	MEASURE request_both
	EXPECT16 0x03, 92
	ldh a, (rIF)
	EXPECT 0x04, 0xE0
	di

	ld a, #INT_VBLANK
	ldh (rIE), a
	MEASURE request_vblank
	EXPECT16 0x05, 20
	ldh a, (rIF)
	EXPECT 0x06, 0xE1

	MEASURE ei_di
	EXPECT16 0x07, 8
	ldh a, (rIF)
	EXPECT 0x08, 0xE1

	MEASURE halt_pending
	EXPECT16 0x09, 4
	ldh a, (rIF)
	EXPECT 0x0A, 0xE1

	xor a
	ldh (rIF), a
	MEASURE ei_halt
	EXPECT16 0x0B, 68
	ldh a, (rIF)
	EXPECT 0x0C, 0xE0

	jp report_pass

request_vblank:
	ld a, #INT_VBLANK
	ldh (rIF), a
	ret

request_both:
	ld a, #INT_VBLANK|INT_STAT
	ldh (rIF), a
	ret

ei_di:
	ei
	di
	ret

halt_pending:
	halt
	ret

ei_halt:
	ld a, #INT_VBLANK
	ldh (rIF), a
	ei
	halt
	di
	ret
