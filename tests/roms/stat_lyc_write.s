; With the LCD on, the coincidence bit and the STAT line are re-evaluated
; after every instruction, so writing LYC takes effect at once: LYC = LY sets
; STAT bit 2 and, with the coincidence source on, requests STAT straight
; away; LYC != LY clears the bit. Writing the same LYC again while the line
; is high requests nothing. STAT writes keep bits 0-2; bit 7 reads 1.
	.include "common.inc"

	.area _CODE
main:
	; Mode 3 of line 0x30: LY stays put for a while.
	ld a, #0x2F
	call wait_ly
	ld a, #0x30
	call wait_ly
	ld a, #3
	call wait_mode
	ld a, #0x40
	ldh (rSTAT), a
	xor a
	ldh (rIF), a

	ld a, #0x30
	ldh (rLYC), a
	ldh a, (rSTAT)
	and #0xFC
	EXPECT 0x01, 0xC4
	ldh a, (rIF)
	EXPECT 0x02, 0xE2

	ld a, #0x31
	ldh (rLYC), a
	ldh a, (rSTAT)
	and #0xFC
	EXPECT 0x03, 0xC0

	; LY reaching LYC: a fresh request.
	ld a, #0x40
	ldh (rLYC), a
	xor a
	ldh (rIF), a
	ld a, #0x40
	call wait_ly
	ldh a, (rSTAT)
	and #0xFC
	EXPECT 0x10, 0xC4
	ldh a, (rIF)
	EXPECT 0x11, 0xE2

	; Same LYC again while high: nothing.
	xor a
	ldh (rIF), a
	ld a, #0x40
	ldh (rLYC), a
	ldh a, (rIF)
	EXPECT 0x12, 0xE0

	; STAT keeps the mode and coincidence bits whatever is written.
	ld a, #0x50
	ldh (rLYC), a
	call wait_ly
	ld a, #0x07
	ldh (rSTAT), a
	ldh a, (rSTAT)
	and #0xFC
	EXPECT 0x20, 0x84
	ld a, #0x78
	ldh (rSTAT), a
	ldh a, (rSTAT)
	and #0xFC
	EXPECT 0x21, 0xFC
	xor a
	ldh (rSTAT), a

	jp report_pass
