; ROM banking on a 1 MiB (64-bank) MBC1 image. The bank at 0x4000 is
; ((upper << 5) | (low, with 0 read as 1)) mod 64, whatever the mode bit. In
; mode 1 the upper bits also select the bank at 0x0000-0x3FFF, (upper << 5)
; mod 64 (Mooneye's mbc1 rom_8Mb); mode 0 shows bank 0 there. Each bank n
; starts with the byte n and a routine at 0x4001 that returns n, so both data
; reads and calls are checked; while bank 0 is away the probe runs from work
; RAM.
; size: 1048576
; makebin: -yt 0x01
	.include "common.inc"

	.macro BANK_CONTENT n
	.area BANK'n
	.db n
	ld a, #n
	ret
	.endm
	.macro NEXT_BANK
	BANK_CONTENT \bank
bank = bank + 1
	.endm
bank = 1
	.rept 63
	NEXT_BANK
	.endm

	.area _BANK0_TAG (ABS)
	.org 0x3FF0
bank0_tag:
	.db 0xB0

	.macro SELECT low, upper
	ld a, #upper
	ld (0x4000), a
	ld a, #low
	ld (0x2000), a
	.endm

	; The byte at 0x4000 and the routine's result must both be n.
	.macro CHECK_BANK id, n
	ld a, (0x4000)
	EXPECT id, n
	call 0x4001
	EXPECT id+1, n
	.endm

	.area _CODE
main:
	CHECK_BANK 0x01, 1

	SELECT 0x00, 0
	CHECK_BANK 0x02, 1
	SELECT 0x02, 0
	CHECK_BANK 0x04, 2
	SELECT 0x1F, 0
	CHECK_BANK 0x06, 0x1F
	SELECT 0x11, 0
	CHECK_BANK 0x08, 0x11

	; Only five bits of the low register: 0x20 is 0, read as 1.
	SELECT 0x00, 1
	CHECK_BANK 0x10, 0x21
	SELECT 0x20, 1
	CHECK_BANK 0x12, 0x21
	SELECT 0xE5, 1
	CHECK_BANK 0x14, 0x25

	; Beyond the image the number wraps modulo 64.
	SELECT 0x05, 2
	CHECK_BANK 0x20, 0x05
	SELECT 0x1F, 3
	CHECK_BANK 0x22, 0x3F
	SELECT 0x00, 2
	CHECK_BANK 0x24, 0x01

	; The registers answer across their whole ranges, upper to two bits.
	ld a, #0xFD
	ld (0x5FFF), a
	ld a, #0x03
	ld (0x3FFF), a
	CHECK_BANK 0x30, 0x23

	; Mode 1: the upper bits select the ROM bank at 0x4000 as before, and
	; the bank at 0x0000 too.
	ld hl, #probe
	ld de, #probe_ram
	ld b, #probe_end - probe
1$:	ld a, (hl+)
	ld (de), a
	inc de
	dec b
	jr nz, 1$

	SELECT 0x02, 1
	call probe_ram
	EXPECT_AT 0x40, probe_low, 0x20
	EXPECT_AT 0x41, probe_high, 0x22
	EXPECT_AT 0x42, probe_call, 0x22
	ld a, (bank0_tag)
	EXPECT 0x44, 0xB0
	CHECK_BANK 0x45, 0x22

	; Upper bits 2 select bank 64, which wraps to bank 0.
	SELECT 0x03, 2
	call probe_ram
	EXPECT_AT 0x50, probe_tag, 0xB0
	EXPECT_AT 0x51, probe_high, 0x03

	jp report_pass

; Copied to work RAM: sets mode 1, reads both windows, calls into the
; switchable one and goes back to mode 0 before it returns.
probe:
	ld a, #1
	ld (0x6000), a
	ld a, (0x0000)
	ld (probe_low), a
	ld a, (0x3FF0)
	ld (probe_tag), a
	ld a, (0x4000)
	ld (probe_high), a
	call 0x4001
	ld (probe_call), a
	xor a
	ld (0x6000), a
	ret
probe_end:

	.area _DATA
probe_low:	.ds 1
probe_tag:	.ds 1
probe_high:	.ds 1
probe_call:	.ds 1
probe_ram:	.ds 32
