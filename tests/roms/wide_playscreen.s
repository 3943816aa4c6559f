; A play screen for the wide view: the status-bar window at WX 7, WY 136
; (the bottom eight lines) and a background filled across all 32 map
; columns, scrolled by SCX 48 so that the playfield continues on both sides
; of the 160-pixel screen, plus a sprite at X 250 that belongs left of it.
; Background tile (column + row) & 1 ? 2 : 1 at map (column, row); tile 1 is
; a colour-1 checkerboard, tile 2 colour 2 in its left half. The status bar
; is tile 3 (solid colour 3) between two tiles 4 (solid colour 2); the
; sprite is tile 3. Written after the LCD was switched off, so the whole map
; counts as current. Runs forever.
	.include "common.inc"

	.area _CODE
main:
	call lcd_off
	ld hl, #0x8000
	ld de, #tiles
	ld bc, #5 * 16
	call memcpy
	; Background map.
	ld hl, #0x9800
	ld c, #0
1$:	ld a, c
	ld b, a
	rrca
	rrca
	rrca
	rrca
	rrca
	xor b
	and #1
	inc a
	ld (hl+), a
	inc c
	jr nz, 1$
	ld a, h
	cp #0x9C
	jr nz, 1$
	; Status bar: window map row 0.
	ld hl, #0x9C00
	ld a, #3
	ld bc, #32
	call memset
	ld a, #4
	ld (0x9C00), a
	ld (0x9C00 + 19), a

	ld hl, #OAM
	xor a
	ld bc, #0xA0
	call memset
	ld a, #16 + 60
	ld (OAM), a
	ld a, #250
	ld (OAM + 1), a
	ld a, #3
	ld (OAM + 2), a

	ld a, #0xE4
	ldh (rBGP), a
	ldh (rOBP0), a
	ld a, #48
	ldh (rSCX), a
	xor a
	ldh (rSCY), a
	ld a, #136
	ldh (rWY), a
	ld a, #7
	ldh (rWX), a
	ld a, #0xF3
	ldh (rLCDC), a
	jp idle

tiles:
	.db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
	.db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
	.db 0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00
	.db 0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00
	.db 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0
	.db 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0
	.db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
	.db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
	.db 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF
	.db 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF
