; Workload, not a check: switches the LCD on and off without pause, so it
; never reaches a vertical blank and never stays off for a frame. The host
; still gets a frame every 70224 cycles (the frame limit, quitting and the
; per-frame outputs depend on it). It never reports.
	.include "common.inc"

	.area _CODE
main:
	di
loop:
	ld a, #0x91
	ldh (rLCDC), a
	ld a, #0x11
	ldh (rLCDC), a
	jr loop
