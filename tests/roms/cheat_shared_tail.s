; Shared tails for the cheat tests. Two routines in bank 0 end in one common
; tail (one by a jump, one by falling into it), and the same shape exists in
; banks 1 and 2 at the same addresses, so the tail's instructions are
; translated into two native functions each. The tails loop long enough that
; a frame ends inside them. Every result is summed into work RAM, so a patch
; of a tail's immediate that any native copy missed shows in the state hash.
; There is no pass or fail: the tests compare native and interpreter runs
; with Game Genie codes on the tails' immediates (found by their bytes:
; add a,#0x03 / #0x07 / #0x09 followed by dec b; jr nz).
; size: 65536
; makebin: -yt 0x01
	.include "common.inc"

	.area _DATA
sum0:	.ds 1
sum1:	.ds 1
sum2:	.ds 1

	.area _CODE
main:
	ld a, #1
	ld (0x2000), a
	call fa
	ld hl, #sum0
	call add_to
	call fb
	call add_to
	ld a, #1
	ld (0x2000), a
	call bank_fa
	ld hl, #sum1
	call add_to
	call bank_fb
	call add_to
	ld a, #2
	ld (0x2000), a
	call bank_fa
	ld hl, #sum2
	call add_to
	call bank_fb
	call add_to
	jr main

add_to:
	add a, (hl)
	ld (hl), a
	ret

fa:
	ld a, #1
	jr tail
fb:
	ld a, #2
tail:
	ld b, #200
tail_loop:
	add a, #0x03
	dec b
	jr nz, tail_loop
	ret

	.area BANK1
bank_fa:
	ld a, #5
	jr bank_tail
bank_fb:
	ld a, #6
bank_tail:
	ld b, #150
bank_loop:
	add a, #0x07
	dec b
	jr nz, bank_loop
	ret

	.area BANK2
	ld a, #8
	jr bank2_tail
	ld a, #9
bank2_tail:
	ld b, #150
bank2_loop:
	add a, #0x09
	dec b
	jr nz, bank2_loop
	ret
