; Benchmark workload, not a check: the processor's own work from ROM with
; the LCD off and no interrupts enabled, so that the figures measure the
; instructions (arithmetic, loads and stores, calls, branches) and not the
; picture. It never reports; the equivalence suite compares its work RAM
; natively and on the interpreter.
	.include "common.inc"

	.area _DATA
table:	.ds 64
sum:	.ds 2
mixed:	.ds 2
rounds:	.ds 1

	.area _CODE
main:
	di
	xor a
	ldh (rIE), a
1$:	ldh a, (rLY)
	cp #144
	jr c, 1$
	xor a
	ldh (rLCDC), a
	ld de, #0
loop:
	call fill
	call checksum
	call mix
	ld hl, #rounds
	inc (hl)
	jp loop

; 64 bytes of a simple recurrence, stored one by one.
fill:
	ld hl, #table
	ld b, #64
	ld a, (rounds)
	ld c, a
2$:	ld a, c
	add a, b
	rlca
	xor #0x3C
	ld (hl+), a
	ld c, a
	dec b
	jr nz, 2$
	ret

; Their 16-bit sum into DE and `sum`.
checksum:
	ld hl, #table
	ld de, #0
	ld b, #64
3$:	ld a, (hl+)
	add a, e
	ld e, a
	ld a, d
	adc a, #0
	ld d, a
	dec b
	jr nz, 3$
	ld a, e
	ld (sum), a
	ld a, d
	ld (sum + 1), a
	ret

; 16-bit arithmetic, the stack and conditional calls.
mix:
	push de
	ld hl, #0x1234
	ld b, #32
4$:	add hl, de
	inc de
	bit 0, l
	call z, swap_high
	cp l
	jr nc, 5$
	ld a, l
5$:	dec b
	jr nz, 4$
	ld a, l
	ld (mixed), a
	ld a, h
	ld (mixed + 1), a
	pop de
	ret

swap_high:
	ld a, h
	swap a
	ld h, a
	ret
