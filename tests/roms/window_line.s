; The window's own line counter, judged by the picture
; (tests/unit/testrom_screens_test.cpp holds the expected shades). It counts
; only lines on which the window was drawn: switched off by LCDC bit 5 or
; pushed off screen by WX = 167 for some lines, the window resumes with the
; line after the last one drawn. Window tile row k is tile k + 1, whose pixel
; row j shows the window line 8k + j in binary: colour 3 for a 1 bit, 1 for
; a 0 bit, most significant bit leftmost; the background is colour 0.
; LYC interrupts at the start of the lines in `schedule` change the
; registers before those lines are drawn.
	.include "common.inc"

	.area _VECTORS (ABS)
	.org 0x48
	jp stat_handler

	.area _DATA
sched_index:	.ds 1

	.area _CODE
main:
	call lcd_off
	; Tiles 1-18.
	ld hl, #0x8010
	ld c, #0
1$:	ld a, #0xFF
	ld (hl+), a
	ld a, c
	ld (hl+), a
	inc c
	ld a, c
	cp #8 * 18
	jr nz, 1$
	ld hl, #0x9800
	xor a
	ld bc, #0x400
	call memset
	; Window map row k: 32 times tile k + 1.
	ld hl, #0x9C00
	ld c, #1
2$:	ld b, #32
3$:	ld a, c
	ld (hl+), a
	dec b
	jr nz, 3$
	inc c
	ld a, c
	cp #19
	jr nz, 2$

	ld a, #0xE4
	ldh (rBGP), a
	xor a
	ldh (rSCX), a
	ldh (rSCY), a
	ld (sched_index), a
	ldh (rLYC), a
	ld a, #16
	ldh (rWY), a
	ld a, #7
	ldh (rWX), a
	ld a, #0x40
	ldh (rSTAT), a
	ld a, #INT_STAT
	ldh (rIE), a
	xor a
	ldh (rIF), a
	ei
	; LY = LYC = 0 as the LCD comes on: the first entry applies to line 0.
	ld a, #0xF1
	ldh (rLCDC), a
4$:	halt
	jr 4$

; Line, register (low byte), value; ascending lines, the first at line 0.
schedule:
	.db 0, <rLCDC, 0xF1
	.db 0, <rWX, 7
	.db 40, <rLCDC, 0xD1
	.db 80, <rLCDC, 0xF1
	.db 100, <rWX, 167
	.db 110, <rWX, 7
	.db 120, <rWX, 87
schedule_end:
SCHED_LEN = (schedule_end - schedule) / 3

; Applies the current entry and every later one for the same line, then
; sets LYC to the next line.
stat_handler:
	push af
	push bc
	push hl
1$:	ld a, (sched_index)
	ld c, a
	add a, a
	add a, c
	add a, #<schedule
	ld l, a
	ld a, #0
	adc a, #>schedule
	ld h, a
	ld a, (hl+)
	ld b, a
	ld a, (hl+)
	ld c, a
	ld a, (hl+)
	ldh (c), a
	ld a, (sched_index)
	inc a
	cp #SCHED_LEN
	jr nz, 2$
	xor a
	ld hl, #schedule
2$:	ld (sched_index), a
	ld a, (hl)
	cp b
	jr z, 1$
	ldh (rLYC), a
	pop hl
	pop bc
	pop af
	reti
