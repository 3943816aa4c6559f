; Cartridge RAM (8 KiB here) answers only while enabled, by a value whose low
; four bits are 0xA written to 0x0000-0x1FFF; disabled, it reads 0xFF and
; ignores writes. With 8 KiB the mode bit selects no RAM bank.
; makebin: -yt 0x03 -ya 1
	.include "common.inc"

	.macro RAM_ENABLE v
	ld a, #v
	ld (0x0000), a
	.endm

	.area _CODE
main:
	; Disabled from power-on.
	ld a, (0xA000)
	EXPECT 0x01, 0xFF

	RAM_ENABLE 0x0A
	ld a, #0x5A
	ld (0xA000), a
	ld a, #0xA5
	ld (0xBFFF), a
	EXPECT_AT 0x02, 0xA000, 0x5A
	EXPECT_AT 0x03, 0xBFFF, 0xA5

	RAM_ENABLE 0x00
	EXPECT_AT 0x10, 0xA000, 0xFF
	EXPECT_AT 0x11, 0xBFFF, 0xFF
	ld a, #0x33
	ld (0xA000), a

	; Only the low nibble counts, anywhere in 0x0000-0x1FFF; the write made
	; while disabled is gone.
	ld a, #0x1A
	ld (0x1FFF), a
	EXPECT_AT 0x20, 0xA000, 0x5A

	RAM_ENABLE 0x0B
	EXPECT_AT 0x21, 0xA000, 0xFF
	RAM_ENABLE 0xFA
	EXPECT_AT 0x22, 0xA000, 0x5A

	; Mode 1 with upper bits set: still the one bank.
	ld a, #1
	ld (0x6000), a
	ld a, #3
	ld (0x4000), a
	EXPECT_AT 0x30, 0xA000, 0x5A
	EXPECT_AT 0x31, 0xBFFF, 0xA5

	jp report_pass
