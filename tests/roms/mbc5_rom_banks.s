; MBC5 ROM banking on an 8 MiB (512-bank) image. The bank at 0x4000 is bit 0
; of the register at 0x3000-0x3FFF, shifted to bit 8, over all eight bits of
; the one at 0x2000-0x2FFF: 0x33 is bank 0x33 (MBC1's five bits would make it
; 0x13), and 0 is bank 0, not 1. Writing one register keeps the other; the
; RAM bank and 0x6000-0x7FFF leave the ROM bank alone (Pan Docs, MBC5). Each
; bank n starts with n, low byte first, then routines that return its low and
; its high byte at 0x4002 and 0x4005, so both data reads and calls are checked.
; size: 8388608
; makebin: -yt 0x19
; bank stamps: 1-511
	.include "common.inc"

	.area _BANK0_TAG (ABS)
	.org 0x3FF0
bank0_tag:
	.db 0xB0

	; Low byte first, then bit 8, as GBDK's SWITCH_ROM_MBC5 does.
	.macro SELECT n
	ld a, #(n % 256)
	ld (0x2000), a
	ld a, #(n / 256)
	ld (0x3000), a
	.endm

	.macro CHECK_BANK id, n
	ld a, (0x4000)
	EXPECT id, n%256
	ld a, (0x4001)
	EXPECT id+1, n/256
	call 0x4002
	EXPECT id+2, n%256
	call 0x4005
	EXPECT id+3, n/256
	.endm

	.area _CODE
main:
	CHECK_BANK 0x01, 1

	SELECT 31
	CHECK_BANK 0x10, 31
	SELECT 32
	CHECK_BANK 0x14, 32
	SELECT 51
	CHECK_BANK 0x18, 51
	SELECT 255
	CHECK_BANK 0x1C, 255
	SELECT 256
	CHECK_BANK 0x20, 256
	SELECT 257
	CHECK_BANK 0x24, 257
	SELECT 341
	CHECK_BANK 0x28, 341
	SELECT 511
	CHECK_BANK 0x2C, 511

	; the low byte alone keeps bit 8
	xor a
	ld (0x2000), a
	CHECK_BANK 0x30, 256
	; only bit 0 of the high register: bank 0 itself at 0x4000
	ld a, #0xFE
	ld (0x3000), a
	ld a, (0x4000 + bank0_tag)
	EXPECT 0x34, 0xB0

	; the registers answer across their ranges
	ld a, #0x01
	ld (0x2FFF), a
	ld a, #0x01
	ld (0x3FFF), a
	CHECK_BANK 0x40, 257
	; a RAM bank and the unused range change no ROM bank
	ld a, #0x03
	ld (0x4000), a
	ld a, #0x01
	ld (0x6000), a
	CHECK_BANK 0x44, 257

	jp report_pass
