; Sound unit switched off and the LCD on, then idle: a frame clock with no
; audio of its own, for tests that poke the game's sound requests.
	.include "common.inc"

	.area _CODE
main:
	xor a
	ldh (rNR52), a
	ld a, #0x91
	ldh (rLCDC), a
	jp idle
