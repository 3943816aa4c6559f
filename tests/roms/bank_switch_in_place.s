; Switching the ROM bank from code that runs in the switchable area: the
; instruction after the write is fetched from the new bank, so what follows
; must be the new bank's code, natively as well as on the interpreter. Banks
; 1 and 2 hold the same switch at 0x4000 and differ right after it (0x4005).
; size: 65536
; makebin: -yt 0x01
	.include "common.inc"

	.area BANK1
	ld a, #2
	ld (0x2000), a
	ld a, #0x11
	ret

	.area BANK2
	ld a, #2
	ld (0x2000), a
	ld a, #0x22
	ret

	.area _CODE
main:
	ld a, #1
	ld (0x2000), a
	call 0x4000
	EXPECT 0x01, 0x22
	jp report_pass
