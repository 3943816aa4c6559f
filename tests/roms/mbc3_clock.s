; MBC3 with its clock (Pan Docs, MBC3). The clock counts emulated time,
; 4194304 cycles to the second and 70224 to a frame: 59 frames after the
; seconds were written (0.988 s) they still read the same, 60 frames after
; (1.005 s) one more. Seconds, minutes and hours carry into the nine-bit day
; counter, which wraps at 512 into the carry bit (DH bit 7); DH bit 6 halts
; the clock. Reads show the copy latched by 0x00 then 0x01 written to
; 0x6000-0x7FFF. RAM banks and clock registers share 0x4000-0x5FFF; ROM
; banks take seven bits, 0 reading as 1.
; size: 2097152
; makebin: -yt 0x10 -ya 1
; bank stamps: 1-127
	.include "common.inc"

	.macro SELECT reg
	ld a, #reg
	ld (0x4000), a
	.endm

	.macro CLOCK_SET reg, v
	SELECT reg
	ld a, #v
	ld (0xA000), a
	.endm

	; the latched copy of a clock register must be `want`
	.macro CLOCK_IS id, reg, want
	SELECT reg
	ld a, (0xA000)
	EXPECT id, want
	.endm

	.macro LATCH
	xor a
	ld (0x6000), a
	inc a
	ld (0x6000), a
	.endm

	.macro FRAMES n
	ld b, #n
	call wait_frames
	.endm

	.macro ROM_BANK id, v, want
	ld a, #v
	ld (0x2000), a
	ld a, (0x4000)
	EXPECT id, want
	call 0x4002
	EXPECT id+1, want
	.endm

	.area _CODE
main:
	ROM_BANK 0x01, 0x45, 0x45
	ROM_BANK 0x03, 0xC5, 0x45
	ROM_BANK 0x05, 0x00, 0x01
	ROM_BANK 0x07, 0x80, 0x01
	ROM_BANK 0x09, 0x7F, 0x7F

	ld a, #0x0A
	ld (0x0000), a
	; RAM bank 0 and the seconds register at the same addresses
	SELECT 0x00
	ld a, #0x66
	ld (0xA000), a
	CLOCK_SET 0x08, 0x11
	LATCH
	CLOCK_IS 0x0B, 0x08, 0x11
	SELECT 0x00
	EXPECT_AT 0x0C, 0xA000, 0x66

	; 23:59:58 on day 511, set at the start of a vertical blank
	FRAMES 1
	CLOCK_SET 0x08, 58
	CLOCK_SET 0x09, 59
	CLOCK_SET 0x0A, 23
	CLOCK_SET 0x0B, 0xFF
	CLOCK_SET 0x0C, 0x01
	FRAMES 59
	LATCH
	CLOCK_IS 0x10, 0x08, 58
	FRAMES 1
	LATCH
	CLOCK_IS 0x11, 0x08, 59
	CLOCK_IS 0x12, 0x0C, 0x01
	FRAMES 60
	LATCH
	CLOCK_IS 0x13, 0x08, 0
	CLOCK_IS 0x14, 0x09, 0
	CLOCK_IS 0x15, 0x0A, 0
	CLOCK_IS 0x16, 0x0B, 0
	CLOCK_IS 0x17, 0x0C, 0x80

	; halted, it stands still; running again, it goes on
	CLOCK_SET 0x0C, 0x40
	FRAMES 90
	LATCH
	CLOCK_IS 0x20, 0x08, 0
	CLOCK_IS 0x21, 0x0C, 0x40
	CLOCK_SET 0x0C, 0x00
	FRAMES 61
	LATCH
	CLOCK_IS 0x22, 0x08, 1

	; 0x01 after 0x01 latches nothing
	FRAMES 61
	ld a, #0x01
	ld (0x6000), a
	CLOCK_IS 0x30, 0x08, 1
	LATCH
	CLOCK_IS 0x31, 0x08, 2

	jp report_pass

; Waits for B starts of the vertical blank (line 144).
wait_frames:
1$:	ldh a, (rLY)
	cp #144
	jr z, 1$
2$:	ldh a, (rLY)
	cp #144
	jr nz, 2$
	dec b
	jr nz, 1$
	ret
