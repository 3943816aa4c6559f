; STAT interrupt requests over one whole frame for each combination of
; sources. The request line is the OR of the enabled sources (coincidence,
; HBlank, VBlank, OAM scan; nothing in mode 3) and only its rising edge
; requests, so sources that follow each other without a gap merge into one
; request. There is no OAM-scan request at line 144. Each handler entry logs
; STAT's mode and LY; the table gives per frame the number of requests, the
; sum of their LY and the sum of their modes.
	.include "common.inc"

LOG = 0xC800

	.area _VECTORS (ABS)
	.org 0x48
	jp stat_handler

	.area _DATA
res_count:	.ds 2
res_ly:	.ds 2
res_mode:	.ds 2

; Lines 0-143 sum to 10296.
	.macro CASE id, stat, lyc, count, lysum, modesum
	ld d, #stat
	ld e, #lyc
	call run_frame
	LOAD16 res_count
	EXPECT16 id, count
	LOAD16 res_ly
	EXPECT16 id+1, lysum
	LOAD16 res_mode
	EXPECT16 id+2, modesum
	.endm

	.macro LOAD16 addr
	ld a, (addr)
	ld l, a
	ld a, (addr+1)
	ld h, a
	.endm

	.area _CODE
main:
	;    id    STAT  LYC  count  LY sum       mode sum
	CASE 0x01, 0x00, 200, 0,     0,           0
	CASE 0x04, 0x08, 200, 144,   10296,       0
	; OAM scan: lines 0-143, none at line 144.
	CASE 0x07, 0x20, 200, 144,   10296,       288
	CASE 0x0A, 0x10, 200, 1,     144,         1
	; HBlank runs on into the next line's OAM scan: only line 0 (after a
	; low VBlank) requests in mode 2.
	CASE 0x0D, 0x28, 200, 145,   10296,       2
	; VBlank runs on into line 0's OAM scan: no request at line 0.
	CASE 0x10, 0x30, 200, 144,   10296+144,   287
	; HBlank of line 143 runs on into VBlank: no request at line 144.
	CASE 0x13, 0x18, 200, 144,   10296,       0
	CASE 0x16, 0x40, 0x50, 1,    0x50,        2
	; HBlank of line 0x4F, coincidence on 0x50 and its HBlank: one request.
	CASE 0x19, 0x48, 0x50, 143,  10296-0x50,  0
	CASE 0x1C, 0x40, 0,   1,     0,           2
	CASE 0x1F, 0x40, 153, 1,     153,         1
	; Coincidence on line 150 falls inside VBlank.
	CASE 0x22, 0x50, 150, 1,     144,         1
	CASE 0x25, 0x40, 200, 0,     0,           0
	jp report_pass

; D = STAT, E = LYC. Counts from mode 3 of line 10 to mode 3 of line 10 in
; the next frame. No case has LYC 10, so the line is low in mode 3 there in
; the steady state, and writing STAT at that point requests nothing.
run_frame:
	di
	call to_line_10
	ld hl, #LOG
	xor a
	ldh (rIF), a
	ld a, e
	ldh (rLYC), a
	ld a, d
	ldh (rSTAT), a
	ld a, #INT_STAT
	ldh (rIE), a
	ei
	call to_line_10
	di
	xor a
	ldh (rSTAT), a
	ldh (rIE), a
	; count = (HL - LOG) / 2; then the sums over the log.
	ld a, l
	sub #<LOG
	ld c, a
	ld a, h
	sbc #>LOG
	ld b, a
	srl b
	rr c
	ld a, c
	ld (res_count), a
	ld a, b
	ld (res_count + 1), a
	ld hl, #res_ly
	xor a
	ld (hl+), a
	ld (hl+), a
	ld (hl+), a
	ld (hl), a
	ld hl, #LOG
1$:	ld a, b
	or c
	ret z
	ld a, (hl+)
	and #3
	ld de, #res_mode
	call add_to16
	ld a, (hl+)
	ld de, #res_ly
	call add_to16
	dec bc
	jr 1$

; (DE) += A, 16 bits.
add_to16:
	push hl
	ld h, d
	ld l, e
	add a, (hl)
	ld (hl+), a
	jr nc, 1$
	inc (hl)
1$:	pop hl
	ret

to_line_10:
	ld a, #9
	call wait_ly
	ld a, #10
	call wait_ly
	ld a, #3
	jp wait_mode

; HL is the log pointer while counting; the main code leaves it alone. Short,
; so that it is over before mode 3 of the line it was requested on.
stat_handler:
	push af
	ldh a, (rSTAT)
	ld (hl+), a
	ldh a, (rLY)
	ld (hl+), a
	pop af
	reti
