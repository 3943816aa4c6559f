; Workload, not a check: the timer interrupts every 48 cycles while long runs
; of register-only instructions execute, some right after a memory or I/O
; access, in bank 0 and in the switchable area. The handler logs the low
; byte of every interrupted address. Native code checks for interrupts once
; for a whole such run when no event can fall inside it, so an interrupt
; taken one instruction early or late there changes the log; the
; equivalence suite compares its work RAM natively and on the interpreter.
; makebin: -yt 0x01
	.include "common.inc"

	.area _DATA
log:	.ds 256
logpos:	.ds 1
spare:	.ds 1

	.area _VECTORS (ABS)
	.org 0x50
	jp on_timer

	.area BANK1
far_run:
	ld a, b
	add a, c
	rlca
	inc d
	dec e
	xor a, e
	ld a, (spare)
	sub a, d
	swap a
	inc b
	dec c
	cpl
	or a, b
	ld (spare), a
	ret

	.area _CODE
main:
	di
	xor a
	ld (logpos), a
	ld a, #0xFD
	ldh (rTMA), a
	ldh (rTIMA), a
	ld a, #0x05
	ldh (rTAC), a
	ld a, #INT_TIMER
	ldh (rIE), a
	xor a
	ldh (rIF), a
	ld a, #1
	ld (0x2000), a
	ei
loop:
	ld a, b
	add a, c
	rlca
	inc d
	dec e
	xor a, b
	ld c, a
	ld hl, #spare
	ld a, (hl)
	add a, b
	adc a, c
	sub a, d
	swap a
	inc b
	dec c
	ldh a, (rDIV)
	cpl
	inc e
	rrca
	ld d, a
	dec d
	add a, e
	call far_run
	jr loop

on_timer:
	push af
	push hl
	push de
	ld hl, #logpos
	ld e, (hl)
	inc (hl)
	ld hl, #6
	add hl, sp
	ld a, (hl)
	ld d, #0
	ld hl, #log
	add hl, de
	ld (hl), a
	pop de
	pop hl
	pop af
	reti
