; Computed jumps reach code in bank 0 and in the switchable bank: once per
; frame a handler is picked from a table by an address the code builds and
; entered through jp hl, which the static walk cannot follow; each handler
; calls a routine that nothing else calls and adds its own amount to a sum.
; After 120 frames, 30 turns of each of the four handlers, the sum is
; 30 * (1 + 2 + 3 + 4) = 300 and the loop counter 30 * (1 + 2 + 3 + 4) * 8.
; The code behind the jumps is found only by running it: natively it runs
; on the interpreter until the recompiler has learned it mid-run.
; makebin: -yt 0x01
	.include "common.inc"

	.area _DATA
sum:	.ds 2
turns:	.ds 2
round:	.ds 1

	.area _VECTORS (ABS)
	.org 0x40
	reti

	.area BANK1
far_handler3:
	ld c, #3
	call far_count
	ret
far_handler4:
	ld c, #4
	call far_count
	ret
; C times: the sum grows by one and the turns by eight.
far_count:
	push bc
1$:	call add_one
	ld b, #8
2$:	call add_turn
	dec b
	jr nz, 2$
	dec c
	jr nz, 1$
	pop bc
	ret

	.area _CODE
main:
	xor a
	ld (sum), a
	ld (sum + 1), a
	ld (turns), a
	ld (turns + 1), a
	ld (round), a
	ld a, #INT_VBLANK
	ldh (rIE), a
	xor a
	ldh (rIF), a
	ei
loop:
	halt
	nop
	ld a, (round)
	and #3
	add a, a
	ld e, a
	ld d, #0
	ld hl, #handlers
	add hl, de
	ld a, (hl+)
	ld h, (hl)
	ld l, a
	call enter
	ld a, (round)
	inc a
	ld (round), a
	cp #120
	jr nz, loop
	di
	ld a, (sum)
	ld l, a
	ld a, (sum + 1)
	ld h, a
	EXPECT16 0x01, 300
	ld a, (turns)
	ld l, a
	ld a, (turns + 1)
	ld h, a
	EXPECT16 0x02, 2400
	jp report_pass

; The jump alone, where no table load comes before it.
enter:
	jp (hl)

handlers:
	.dw handler1, handler2, far_handler3, far_handler4

handler1:
	ld c, #1
	call near_count
	ret
handler2:
	ld c, #2
	call near_count
	ret
; As far_count, in bank 0.
near_count:
	push bc
1$:	call add_one
	ld b, #8
2$:	call add_turn
	dec b
	jr nz, 2$
	dec c
	jr nz, 1$
	pop bc
	ret

add_one:
	ld a, (sum)
	add a, #1
	ld (sum), a
	ld a, (sum + 1)
	adc a, #0
	ld (sum + 1), a
	ret

add_turn:
	ld a, (turns)
	add a, #1
	ld (turns), a
	ld a, (turns + 1)
	adc a, #0
	ld (turns + 1), a
	ret
