; The timer: TIMA counts falling edges of divider bit 9, 3, 5 or 7 (TAC 0-3,
; 4096 to 262144 Hz) while TAC bit 2 is set; on overflow it is reloaded from
; TMA at once and IF bit 2 is set. Writing DIV clears the whole divider, and
; neither that nor a TAC write makes an edge. Memory accesses come before an
; instruction's cycles, so after "ldh (DIV),a; ldh (TIMA),a" the divider is
; at 24 and x cycles later TIMA holds floor((24 + x) / period).
	.include "common.inc"

	.macro RESTART tac
	ld a, #tac
	ldh (rTAC), a
	xor a
	ldh (rDIV), a
	ldh (rTIMA), a
	.endm

; ld b,#N and the delay: 8 + 16 * N + 36 cycles.
WAIT_N = 125
WAIT_X = 8 + 16 * WAIT_N + 36

	.macro RATE id, tac, period
	RESTART tac
	ld b, #WAIT_N
	call delay
	ldh a, (rTIMA)
	EXPECT id, (24+WAIT_X)/period
	.endm

	.area _CODE
main:
	; The four rates over the same 2044 cycles.
	RATE 0x01, 0x04, 1024
	RATE 0x02, 0x05, 16
	RATE 0x03, 0x06, 64
	RATE 0x04, 0x07, 256

	; Disabled: TIMA keeps still, the divider runs on.
	RESTART 0x01
	ld b, #WAIT_N
	call delay
	ldh a, (rTIMA)
	EXPECT 0x05, 0
	ldh a, (rDIV)
	EXPECT 0x06, (24+WAIT_X)/256

	; DIV restarts from 0: it reads 0 right after the write and steps to 1
	; 256 cycles after it (12 + 8 + 16 * 12 + 36 = 248, then NOPs).
	xor a
	ldh (rDIV), a
	ldh a, (rDIV)
	EXPECT 0x10, 0
	ldh (rDIV), a
	ld b, #12
	call delay
	nop
	ldh a, (rDIV)
	EXPECT 0x11, 0
	ldh (rDIV), a
	ld b, #12
	call delay
	nop
	nop
	ldh a, (rDIV)
	EXPECT 0x12, 1

	; Overflow: the edge at 16 falls inside the TIMA write, so TIMA already
	; reads TMA; 16 cycles later it has counted on from there.
	ld a, #0xAB
	ldh (rTMA), a
	RESTART 0x05
	xor a
	ldh (rIF), a
	ld a, #0xFF
	ldh (rDIV), a
	ldh (rTIMA), a
	ldh a, (rTIMA)
	ld c, a
	ldh a, (rTIMA)
	ld d, a
	ld a, c
	EXPECT 0x20, 0xAB
	ld a, d
	EXPECT 0x21, 0xAC
	ldh a, (rIF)
	EXPECT 0x22, 0xE4

	; DIV writes while the selected bit (3) is 1 make no edge.
	RESTART 0x05
	ldh (rDIV), a
	ldh (rDIV), a
	ldh (rDIV), a
	ldh (rDIV), a
	ldh a, (rTIMA)
	EXPECT 0x30, 1

	; Nor does a TAC write that moves the input from bit 3 (1) to bit 9 (0),
	; or one that stops the timer while bit 3 is 1. A is the new TAC value
	; and also what DIV and TIMA are written with.
	ld a, #0x05
	ldh (rTAC), a
	ld a, #0x04
	ldh (rDIV), a
	ldh (rTIMA), a
	ldh (rTAC), a
	ldh a, (rTIMA)
	EXPECT 0x31, 5
	ld a, #0x05
	ldh (rTAC), a
	ld a, #0x01
	ldh (rDIV), a
	ldh (rTIMA), a
	ldh (rTAC), a
	ldh a, (rTIMA)
	EXPECT 0x32, 2

	jp report_pass
