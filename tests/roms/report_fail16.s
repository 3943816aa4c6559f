; Fails a 16-bit check on purpose: the measured routine takes 12 cycles, the
; check claims 16. Expected report: "FAIL 07 got 000C want 0010\n".
	.include "common.inc"

	.area _CODE
main:
	MEASURE twelve
	EXPECT16 0x06, 12
	MEASURE twelve
	EXPECT16 0x07, 16
	jp report_pass

twelve:
	ldh a, (rLY)
	ret
