; OAM DMA copies all 160 bytes within the write to 0xFF46: byte i of OAM is
; the byte at source * 256 + i read through the memory map, so the very next
; instruction sees the whole copy. DMA reads back the source page.
	.include "common.inc"

; Byte i of the work-RAM page is i * 3 + 7, of the ROM page i * 5 + 1.
WRAM_PAGE = 0xDD00
ROM_PAGE = 0x3F00

	.area _ROMPAGE (ABS)
	.org ROM_PAGE
n = 0
	.rept 0xA0
	.db (n * 5 + 1) & 0xFF
n = n + 1
	.endm

	.area _CODE
main:
	ld hl, #WRAM_PAGE
	ld b, #0xA0
	ld a, #7
1$:	ld (hl+), a
	add a, #3
	dec b
	jr nz, 1$
	call clear_oam

	ld a, #>WRAM_PAGE
	ldh (rDMA), a
	ld a, (OAM + 0x9F)
	EXPECT 0x01, (0x9F*3+7)&0xFF
	ld a, (OAM)
	EXPECT 0x02, 7
	ldh a, (rDMA)
	EXPECT 0x03, >WRAM_PAGE

	; Every byte: A = the index of the first difference, 0xA0 if none.
	ld hl, #OAM
	ld de, #WRAM_PAGE
	ld c, #0
2$:	ld a, (de)
	cp (hl)
	jr nz, 3$
	inc hl
	inc de
	inc c
	ld a, c
	cp #0xA0
	jr nz, 2$
3$:	ld a, c
	EXPECT 0x04, 0xA0

	; Echo RAM reads work RAM: page 0xFD copies 0xDD00 again.
	call clear_oam
	ld a, #0xFD
	ldh (rDMA), a
	ld a, (OAM + 0x50)
	EXPECT 0x05, (0x50*3+7)&0xFF

	; From ROM.
	ld a, #>ROM_PAGE
	ldh (rDMA), a
	ld a, (OAM + 0x9F)
	EXPECT 0x06, (0x9F*5+1)&0xFF
	ld a, (OAM + 1)
	EXPECT 0x07, 6
	jp report_pass

clear_oam:
	ld hl, #OAM
	xor a
	ld bc, #0xA0
	jp memset
