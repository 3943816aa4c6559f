; 32 KiB of cartridge RAM: in mode 1 the upper bank register selects one of
; four 8 KiB banks at 0xA000-0xBFFF; in mode 0 bank 0 is mapped whatever the
; register holds.
; makebin: -yt 0x03 -ya 4
	.include "common.inc"

	.macro MODE m
	ld a, #m
	ld (0x6000), a
	.endm
	.macro UPPER v
	ld a, #v
	ld (0x4000), a
	.endm

	.area _CODE
main:
	ld a, #0x0A
	ld (0x0000), a

	; Bank b gets 0x10 + b at 0xA000 and 0x20 + b at 0xBFFF.
	MODE 1
	ld c, #0
1$:	ld a, c
	ld (0x4000), a
	add a, #0x10
	ld (0xA000), a
	add a, #0x10
	ld (0xBFFF), a
	inc c
	ld a, c
	cp #4
	jr nz, 1$

	UPPER 0
	EXPECT_AT 0x01, 0xA000, 0x10
	EXPECT_AT 0x02, 0xBFFF, 0x20
	UPPER 1
	EXPECT_AT 0x03, 0xA000, 0x11
	EXPECT_AT 0x04, 0xBFFF, 0x21
	UPPER 2
	EXPECT_AT 0x05, 0xA000, 0x12
	UPPER 3
	EXPECT_AT 0x06, 0xA000, 0x13
	EXPECT_AT 0x07, 0xBFFF, 0x23

	; Mode 0: bank 0 for reads and writes.
	MODE 0
	EXPECT_AT 0x10, 0xA000, 0x10
	ld a, #0x99
	ld (0xA000), a
	MODE 1
	EXPECT_AT 0x11, 0xA000, 0x13
	UPPER 0
	EXPECT_AT 0x12, 0xA000, 0x99

	jp report_pass
