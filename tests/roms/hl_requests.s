; Sound requests written through HL, as a game's sound driver writes them:
; the mods layer must see each one on both CPU paths (native code reaches
; work RAM through HL without the memory map's call).
	.include "common.inc"

	.area _CODE
main:
	ld a, #0x91
	ldh (rLCDC), a
	ld c, #10
	call wait_frames
	ld hl, #0xD900
	ld (hl), #0x05
	ld c, #10
	call wait_frames
	ld a, #0x1A
	ld (hl+), a
	ld c, #10
	call wait_frames
	ld (hl), #0x03
	jp idle

; Waits C frames (C at least 1), each to the start of vertical blank.
wait_frames:
	ld a, #144
	call wait_ly
	ld a, #145
	call wait_ly
	dec c
	jr nz, wait_frames
	ret
