; Workload, not a check: waits in loops that do nothing but jump back over
; nops, while timer and STAT interrupts come at changing distances. The waits
; run in bank 0 (jr and jp), in the switchable area and in work RAM, one
; entered right after EI, and the last with interrupts off while one is
; pending. Every interrupt logs the low byte of the address it interrupted
; and DIV, and sets the next timer period from DIV; every 16th sends the
; code on to the next wait. A wait counted one turn too long or too short
; moves an interrupt to another instruction of its loop and changes the log
; and the timer, which the equivalence suite compares natively and on the
; interpreter. It never reports.
; makebin: -yt 0x01
	.include "common.inc"

	.area _DATA
log:	.ds 256
logpos:	.ds 1
phase:	.ds 1
ramwait: .ds 4

	.area _VECTORS (ABS)
	.org 0x48
	jp on_irq
	.org 0x50
	jp on_irq

	.area BANK1
far_wait:
	nop
	nop
	nop
	jr far_wait

	.area _CODE
main:
	di
	ld hl, #ramwait
	xor a
	ld (hl+), a          ; nop
	ld a, #0x18          ; jr ramwait
	ld (hl+), a
	ld a, #0xFD
	ld (hl), a
	xor a
	ld (logpos), a
	ld (phase), a
	ld a, #0x80
	ldh (rTMA), a
	ld a, #0x05
	ldh (rTAC), a
	ld a, #0x08
	ldh (rSTAT), a
	ld a, #INT_TIMER
	ldh (rIE), a
	xor a
	ldh (rIF), a
	ld a, #1
	ld (0x2000), a
	ei
wait0:
	jr wait0

wait1:
	nop
	nop
	jp wait1

after_ei:
	di
	ld a, #INT_TIMER | INT_STAT
	ldh (rIE), a
	ei
wait4:
	nop
	jr wait4

ime_off:
	di
wait5:
	jr wait5

next_wait:
	.dw wait1, far_wait, ramwait, after_ei, ime_off

; Both vectors share this handler, so its first instruction is the one the
; shared-code cheat test patches (to ld a,#1): the waits keep nothing in A.
on_irq:
	ld a, #0
	push af
	push hl
	push de
	ld hl, #logpos
	ld e, (hl)
	inc (hl)
	inc (hl)
	ld d, #0
	ld hl, #log
	add hl, de
	push hl
	ld hl, #8
	add hl, sp
	ld a, (hl)
	pop hl
	ld (hl+), a
	ldh a, (rDIV)
	ld (hl), a
	or a, #0x80
	ldh (rTMA), a
	ld a, e
	and a, #0x1E
	cp a, #0x1E
	jr nz, 1$
	ld hl, #phase
	ld a, (hl)
	cp a, #5
	jr nc, 1$
	inc (hl)
	add a, a
	ld e, a
	ld hl, #next_wait
	add hl, de
	ld a, (hl+)
	ld d, (hl)
	ld hl, #6
	add hl, sp
	ld (hl+), a
	ld (hl), d
1$:	pop de
	pop hl
	pop af
	reti
