; Copies the pressed buttons to BUTTONS_COPY over and over, in the host's
; button layout (Start 0x80, Select 0x40, B 0x20, A 0x10, Down 0x08, Up 0x04,
; Left 0x02, Right 0x01; set = pressed), for tests that drive the joypad
; from outside and read the result back with a RAM log. Never reports.
	.include "common.inc"

BUTTONS_COPY = 0xD000

	.area _CODE
main:
	ld a, #0x10		; P15 low: the button keys
	ldh (rP1), a
	ldh a, (rP1)
	ldh a, (rP1)
	cpl
	and #0x0F
	swap a
	ld b, a
	ld a, #0x20		; P14 low: the direction keys
	ldh (rP1), a
	ldh a, (rP1)
	ldh a, (rP1)
	cpl
	and #0x0F
	or b
	ld (BUTTONS_COPY), a
	jr main
