; Channel 2 plays a constant square wave forever: 50 % duty, volume 15 with
; no envelope, no length limit, both sides, master volume 7 on both.
; Frequency register 0x780 (1920): a duty step every (2048 - 1920) * 4 T-cycles
; and eight steps a period, so 4194304 / (32 * 128) = 131072 / 128 = 1024 Hz.
; The other channels stay silent with their DACs off.
	.include "common.inc"

FREQ = 0x780

	.area _CODE
main:
	; Power cycling clears every sound register, so only channel 2 plays.
	xor a
	ldh (rNR52), a
	ld a, #0x80
	ldh (rNR52), a
	ld a, #0x77
	ldh (rNR50), a
	ld a, #0x22
	ldh (rNR51), a
	ld a, #0x80
	ldh (rNR21), a
	ld a, #0xF0
	ldh (rNR22), a
	ld a, #<FREQ
	ldh (rNR23), a
	ld a, #0x80|>FREQ
	ldh (rNR24), a
	jp idle
