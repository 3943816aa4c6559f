; Workload, not a check: interrupts from every source at once (a fast timer,
; STAT in mode 0 and at LYC, vertical blank, serial), taken while the
; code raises and drops them through every way in: IF written by LDH, by
; LD (HL) and by a PUSH whose stack lies on the I/O page; IE by LDH and by
; LD (HL); IME by EI, DI, RETI and EI before RET; HALT with IME set and
; clear; STOP. Part of it runs in ROM banks 1-3 that switch to the next bank
; in place, ending in bank 0 mapped at 0x4000. The STAT handler writes OAM
; and flips the sprite height between lines, the vertical-blank handler
; moves sprites by OAM DMA and retriggers sound channels. Every
; interrupt logs (vector, E, LY, DIV) in a work-RAM ring while the code
; counts E up, so an interrupt taken one instruction early or late on either
; path changes the state hash. It never reports; the equivalence suite
; compares its runs natively and on the interpreter.
; size: 65536
; makebin: -yt 0x01
	.include "common.inc"

RING = 0xD000
DMA_PAGE = 0xDE00
MAIN_SP = 0xDFF0

	.area _VECTORS (ABS)
	.org 0x40
	push af
	ld a, #0x40
	jp vblank_irq
	.org 0x48
	push af
	ld a, #0x48
	jp stat_irq
	.org 0x50
	push af
	ld a, #0x50
	jp timer_irq
	.org 0x58
	push af
	ld a, #0x58
	jp serial_irq

	; Bank 0 seen at 0x4000 (bank 4 of 4): the end of the bank chain.
	.area _MIRROR (ABS)
	.org 0x0805
	ld a, #0x40
	call mark
	ld b, #40
	inc e
	ldh a, (rDIV)
	add a, d
	ld d, a
	dec b
	jr nz, .-6
	ret

	.macro BANK_LINK n
	.ds 0x800
	ld a, #n+1
	ld (0x2000), a
	; the next bank goes on from here
	ld a, #n*16
	call mark
	ld b, #30
	inc e
	ldh a, (rTIMA)
	xor d
	ld d, a
	dec b
	jr nz, .-6
	jp 0x4800
	.endm

	.area BANK1
	BANK_LINK 1
	.area BANK2
	BANK_LINK 2
	.area BANK3
	BANK_LINK 3

	.area _DATA
ring_pos:	.ds 1
frame:	.ds 1
tall:	.ds 1

	.area _CODE
main:
	di
	call lcd_off
	ld hl, #0x8010
	ld de, #tile
	ld bc, #16
	call memcpy
	ld hl, #0x8020
	ld de, #tile
	ld bc, #16
	call memcpy
	ld hl, #0x9800
	ld a, #1
	ld bc, #0x400
	call memset
	ld hl, #OAM
	ld de, #sprites
	ld bc, #0xA0
	call memcpy
	ld hl, #DMA_PAGE
	ld de, #sprites
	ld bc, #0xA0
	call memcpy
	ld hl, #RING
	xor a
	ld bc, #0x100
	call memset
	xor a
	ld (ring_pos), a
	ld (frame), a
	ld (tall), a
	ld a, #0xE4
	ldh (rBGP), a
	ld a, #0xD2
	ldh (rOBP0), a
	ld a, #0x1B
	ldh (rOBP1), a
	call sound_on
	; timer: 262144 Hz, overflow every 256 counts
	ld a, #0x00
	ldh (rTMA), a
	ld a, #0x05
	ldh (rTAC), a
	ld a, #0x48
	ldh (rSTAT), a
	ld a, #70
	ldh (rLYC), a
	ld a, #0x93
	ldh (rLCDC), a
	ld de, #0

loop:
	ld sp, #MAIN_SP
	ld a, #INT_VBLANK|INT_STAT|INT_TIMER|INT_SERIAL
	ldh (rIE), a
	ei
	; polling with everything enabled; STAT, which comes every line, only
	; here
	ld b, #24
1$:	inc e
	ldh a, (rLY)
	add a, d
	ld d, a
	ldh a, (rSTAT)
	xor d
	ld d, a
	dec b
	jr nz, 1$
	ld a, #INT_VBLANK|INT_TIMER|INT_SERIAL
	ldh (rIE), a

	; IF written while IME is set: taken right after each write
	ld a, #INT_TIMER
	ldh (rIF), a
	inc e
	ld hl, #rIF
	ld (hl), #INT_SERIAL
	inc e
	; a push whose low byte lands on IF (the high byte on NR10)
	di
	ld sp, #rIF+2
	ld bc, #0x1204
	push bc
	ld sp, #MAIN_SP
	inc e
	ei
	inc e
	inc e

	; IE cleared, a request made, IE set again by LD (HL)
	xor a
	ldh (rIE), a
	ld a, #INT_TIMER
	ldh (rIF), a
	inc e
	inc e
	ld hl, #rIE
	ld (hl), #INT_VBLANK|INT_TIMER|INT_SERIAL
	inc e

	; EI then DI at once: the request stays pending
	di
	ld a, #INT_TIMER
	ldh (rIF), a
	ei
	di
	inc e
	ei
	inc e
	inc e

	; serial transfer: its request comes with the write
	ld a, e
	ldh (rSB), a
	ld a, #0x81
	ldh (rSC), a
	inc e

	; HALT with IME clear: goes on without a handler
	di
	xor a
	ldh (rIF), a
	halt
	inc e
	ldh a, (rIF)
	add a, d
	ld d, a
	xor a
	ldh (rIF), a
	; HALT with IME set: the handler, then here
	ei
	halt
	inc e

	; the bank chain 1 -> 2 -> 3 -> bank 0 at 0x4000
	ld a, #1
	ld (0x2000), a
	call 0x4805
	ld a, #1
	ld (0x2000), a
	inc e

	; STOP (its DIV reset is logged by the next interrupt)
	ld a, (frame)
	and #0x0F
	jr nz, 2$
	stop
2$:	inc e
	jp loop

; A = tag: logs (tag, E, LY, DIV) without interrupts in between.
mark:
	push hl
	push af
	ld a, (ring_pos)
	ld l, a
	ld h, #>RING
	pop af
	ld (hl+), a
	ld a, e
	ld (hl+), a
	ldh a, (rLY)
	ld (hl+), a
	ldh a, (rDIV)
	ld (hl+), a
	ld a, l
	ld (ring_pos), a
	pop hl
	ret

; Handlers: AF was pushed, A holds the vector.
vblank_irq:
	call mark
	push hl
	ld hl, #frame
	inc (hl)
	ld a, (hl)
	; sprites moved through the DMA page, copied in now
	ld hl, #DMA_PAGE + 1
	add a, (hl)
	ld (hl), a
	ld a, #>DMA_PAGE
	ldh (rDMA), a
	; the wave channel retriggered every 8 frames, channel 1 every 16
	ld a, (frame)
	and #0x07
	jr nz, 1$
	ld a, #0xC7
	ldh (rNR34), a
1$:	ld a, (frame)
	and #0x0F
	jr nz, 2$
	ld a, #0xC5
	ldh (rNR14), a
2$:	ldh a, (rNR52)
	add a, d
	ld d, a
	ldh a, (WAVE_RAM + 5)
	add a, d
	ld d, a
	pop hl
	pop af
	reti

; Mode 0 and LYC: flips the sprite height and moves a sprite by CPU
; writes to OAM on some lines.
stat_irq:
	call mark
	ldh a, (rLY)
	and #0x0F
	jr nz, 1$
	ld a, (tall)
	xor #0x04
	ld (tall), a
	or #0x93
	ldh (rLCDC), a
1$:	ldh a, (rLY)
	cp #100
	jr nz, 2$
	ld a, (OAM + 4 * 3 + 1)
	inc a
	ld (OAM + 4 * 3 + 1), a
2$:	pop af
	reti

; EI before RET: the next interrupt may come right after the return.
timer_irq:
	call mark
	ldh a, (rNR52)
	add a, d
	ld d, a
	pop af
	ei
	ret

serial_irq:
	call mark
	pop af
	reti

; All four channels, each changing on its own: channel 1 sweeps up with a
; falling envelope and a length, channel 2's envelope rises, the wave runs
; fast, the narrow noise has a length.
sound_on:
	xor a
	ldh (rNR52), a
	ld a, #0x80
	ldh (rNR52), a
	ld a, #0x77
	ldh (rNR50), a
	ld a, #0xF9
	ldh (rNR51), a
	ld a, #0x12
	ldh (rNR10), a
	ld a, #0x90
	ldh (rNR11), a
	ld a, #0xF1
	ldh (rNR12), a
	ld a, #0x40
	ldh (rNR13), a
	ld a, #0xC5
	ldh (rNR14), a
	ld a, #0x40
	ldh (rNR21), a
	ld a, #0x0A
	ldh (rNR22), a
	ld a, #0x00
	ldh (rNR23), a
	ld a, #0x87
	ldh (rNR24), a
	xor a
	ldh (rNR30), a
	ld hl, #WAVE_RAM
	ld de, #wave
	ld bc, #16
	call memcpy
	ld a, #0x80
	ldh (rNR30), a
	ld a, #0x20
	ldh (rNR32), a
	ld a, #0xF0
	ldh (rNR33), a
	ld a, #0x87
	ldh (rNR34), a
	ld a, #0x30
	ldh (0xFF20), a
	ld a, #0xA3
	ldh (0xFF21), a
	ld a, #0x1A
	ldh (0xFF22), a
	ld a, #0xC0
	ldh (0xFF23), a
	ret

tile:
	.db 0x81, 0xFF, 0x42, 0x7E, 0x24, 0x3C, 0x18, 0x18
	.db 0x18, 0x18, 0x24, 0x3C, 0x42, 0x7E, 0x81, 0xFF
wave:
	.db 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF
	.db 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10

; Twelve sprites on one band of lines (ten are drawn), others at the edges:
; x = 0, 4, 160, 164, 168 and beyond, flipped and behind the background.
	.macro SPRITE y, x, tile, attr
	.db y, x, tile, attr
	.endm
sprites:
n = 0
	.rept 12
	SPRITE 40, 8+n*12, 1, (n&3)*0x20
n = n + 1
	.endm
	SPRITE 60, 0, 1, 0
	SPRITE 62, 4, 2, 0x20
	SPRITE 64, 160, 1, 0x10
	SPRITE 66, 164, 2, 0x40
	SPRITE 68, 168, 1, 0
	SPRITE 70, 200, 1, 0
	SPRITE 90, 80, 1, 0x80
	SPRITE 92, 84, 2, 0x90
	SPRITE 150, 40, 1, 0
	SPRITE 8, 40, 2, 0
	SPRITE 0, 40, 1, 0
	SPRITE 170, 40, 1, 0
n = 0
	.rept 16
	SPRITE 100+n*3, 20+n*9, 1+(n&1), (n&7)*0x20
n = n + 1
	.endm
