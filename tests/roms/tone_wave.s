; The wave channel plays a triangle forever at full output level, no length
; limit, both sides, master volume 7 on both. The 32 samples run
; 0, 1, ..., 15, 15, 14, ..., 0. Frequency register 0x780 (1920): a sample
; every (2048 - 1920) * 2 T-cycles and 32 samples a period, so
; 4194304 / (64 * 128) = 65536 / 128 = 512 Hz. The other channels stay
; silent with their DACs off.
	.include "common.inc"

FREQ = 0x780

	.area _CODE
main:
	xor a
	ldh (rNR52), a
	ld a, #0x80
	ldh (rNR52), a
	ld hl, #WAVE_RAM
	ld de, #triangle
	ld bc, #16
	call memcpy
	ld a, #0x77
	ldh (rNR50), a
	ld a, #0x44
	ldh (rNR51), a
	ld a, #0x80
	ldh (rNR30), a
	xor a
	ldh (rNR31), a
	ld a, #0x20
	ldh (rNR32), a
	ld a, #<FREQ
	ldh (rNR33), a
	ld a, #0x80|>FREQ
	ldh (rNR34), a
	jp idle

triangle:
	.db 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF
	.db 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10
