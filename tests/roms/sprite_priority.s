; Sprite priority, judged by the picture (tests/unit/testrom_screens_test.cpp
; holds the expected shades). Where sprites overlap the one with the smaller
; X is on top, and between equal X the lower OAM index; a transparent pixel
; shows what is below. A behind-background pixel over a non-zero background
; shows the background but leaves a lower-priority sprite's pixel drawn
; there. Only the first ten OAM entries on a line are drawn, off-screen ones
; included. Tiles: 1-3 solid colours 1-3, 4 colour 3 in its right half,
; 5 a solid colour-1 background tile; all palettes identity.
	.include "common.inc"

	.macro SPRITE y, x, tile, attr
	.db y+16, x+8, tile, attr
	.endm

	.area _CODE
main:
	call lcd_off
	ld hl, #0x8000
	ld de, #tiles
	ld bc, #6 * 16
	call memcpy
	ld hl, #0x9800
	xor a
	ld bc, #0x400
	call memset
	; Background tile 5 under the behind-background sprites of row D.
	ld a, #5
	ld (0x9800 + 7 * 32 + 12), a
	ld (0x9800 + 7 * 32 + 13), a
	ld hl, #OAM
	xor a
	ld bc, #0xA0
	call memset
	ld hl, #OAM
	ld de, #sprites
	ld bc, #sprites_end - sprites
	call memcpy
	ld a, #0xE4
	ldh (rBGP), a
	ldh (rOBP0), a
	ldh (rOBP1), a
	xor a
	ldh (rSCX), a
	ldh (rSCY), a
	ld a, #0x93
	ldh (rLCDC), a
	jp idle

tiles:
	.db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
	.db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
	.db 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00
	.db 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00
	.db 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF
	.db 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF
	.db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
	.db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
	.db 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F
	.db 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F
	.db 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00
	.db 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00

; Screen coordinates of the top-left corner.
sprites:
	; A, lines 8-15: index 1 at x 16 is above index 0 at x 20.
	SPRITE 8, 20, 1, 0x00
	SPRITE 8, 16, 2, 0x00
	; B, lines 24-31: equal X, index 2 above index 3.
	SPRITE 24, 32, 3, 0x00
	SPRITE 24, 32, 1, 0x00
	; C, lines 40-47: index 4 (X-flipped: colour 3 left, clear right) is
	; on top, index 5 shows through its clear half.
	SPRITE 40, 72, 4, 0x20
	SPRITE 40, 76, 2, 0x00
	; D, lines 56-63: index 6 behind the background (tile 5 at x 96-111)
	; over index 7; index 8 behind a colour-0 background.
	SPRITE 56, 96, 3, 0x80
	SPRITE 56, 100, 2, 0x00
	SPRITE 56, 120, 3, 0x80
	; E, lines 72-79: two off-screen entries (X = 0 and X = 168), eight
	; visible ones, and an eleventh that is not drawn.
	SPRITE 72, -8, 3, 0x00
	SPRITE 72, 160, 3, 0x00
	SPRITE 72, 8, 3, 0x00
	SPRITE 72, 24, 3, 0x00
	SPRITE 72, 40, 3, 0x00
	SPRITE 72, 56, 3, 0x00
	SPRITE 72, 72, 3, 0x00
	SPRITE 72, 88, 3, 0x00
	SPRITE 72, 104, 3, 0x00
	SPRITE 72, 120, 3, 0x00
	SPRITE 72, 136, 3, 0x00
sprites_end:
