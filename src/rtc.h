// The MBC3's real-time clock. It counts emulated time (gb.cycles), so a
// headless run gives the same clock every time; the wall-clock time between
// two runs is added when the save is loaded. Part of the mem module.
#pragma once

#include <cstddef>
#include <cstdint>

// The clock's registers as the controller's RAM bank numbers select them:
// seconds, minutes, hours, day bits 0-7, and day bit 8 with halt (bit 6)
// and day carry (bit 7).
enum { RTC_S = 0x08, RTC_M, RTC_H, RTC_DL, RTC_DH, RTC_FIRST_REG = RTC_S, RTC_LAST_REG = RTC_DH };

// The save footer other emulators write after the RAM: the five registers,
// then their latched copies, as 32-bit little-endian words, then the UNIX
// time of the save as a 64-bit word. Older writers use a 32-bit time.
constexpr size_t RTC_FOOTER_SIZE = 48;
constexpr size_t RTC_FOOTER_SIZE_SHORT = 44;

// Stopped at 00:00:00 day 0, nothing latched.
void rtc_reset(void);
// Save states (state/snapshot.h).
size_t rtc_state_save(uint8_t *out);
bool rtc_state_load(const uint8_t *in, size_t n, bool apply);

// The latched copy of a register; the game latches before it reads.
uint8_t rtc_read(uint8_t reg);
// Sets the running register; writing the seconds restarts the second.
void rtc_write(uint8_t reg, uint8_t v);
// Writes to 0x6000-0x7FFF: 0x00 then 0x01 copies the running registers
// into the latched ones.
void rtc_latch_write(uint8_t v);

// The footer for the clock as it stands now, stamped with `now` (UNIX seconds).
void rtc_footer_write(uint8_t out[RTC_FOOTER_SIZE], int64_t now);
// Takes the clock from a footer of either size and brings it forward by the
// time from its stamp to `now` unless it was halted. False (clock unchanged)
// for any other size.
bool rtc_footer_read(const uint8_t *footer, size_t size, int64_t now);
