; Fails on purpose, so that a test can see that failures are reported:
; check 0x01 holds, check 0x2A does not, and nothing after it runs.
; Expected report: "FAIL 2A got 05 want 04\n".
	.include "common.inc"

	.area _CODE
main:
	ld a, #3
	EXPECT 0x01, 3
	ld a, #5
	EXPECT 0x2A, 4
	ld a, #6
	EXPECT 0x2B, 7
	jp report_pass
