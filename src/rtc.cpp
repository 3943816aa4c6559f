// The MBC3's clock: five counters that a game reads through a latch. The
// counters are brought up to date only when something looks at them (a
// latch, a register write, a save), from the emulated cycles since the last
// time.
#include "rtc.h"

#include <cstring>

#include "gb.h"
#include "state/snapshot.h"

namespace {

enum { S, M, H, DL, DH, REGS };
enum : uint8_t { DH_DAY8 = 0x01, DH_HALT = 0x40, DH_CARRY = 0x80 };

// The bits each register has.
const uint8_t REG_MASK[REGS] = {0x3F, 0x3F, 0x1F, 0xFF, DH_DAY8 | DH_HALT | DH_CARRY};

struct Rtc {
    uint8_t live[REGS];
    uint8_t latched[REGS];
    uint8_t last_latch_write; // the latch copies on a 0x00 followed by 0x01
    uint64_t at;              // the emulated cycle the live registers stand for
    uint64_t sub;             // cycles into the current second
} rtc;

uint64_t emulated_now(void)
{
    return gb.cycles + (uint64_t)gb_clock.deferred;
}

unsigned day(void)
{
    return rtc.live[DL] | (unsigned)(rtc.live[DH] & DH_DAY8) << 8;
}

void set_day(unsigned d)
{
    rtc.live[DL] = (uint8_t)d;
    rtc.live[DH] = (uint8_t)((rtc.live[DH] & ~DH_DAY8) | ((d >> 8) & DH_DAY8));
}

// A counter at its last value wraps to 0 and carries; one that a game set
// beyond it counts on to the top of its bits and wraps without a carry.
bool count(int r, unsigned last)
{
    uint8_t &v = rtc.live[r];
    if (v == last) {
        v = 0;
        return true;
    }
    v = (uint8_t)((v + 1) & REG_MASK[r]);
    return false;
}

void tick_second(void)
{
    if (!count(S, 59) || !count(M, 59) || !count(H, 23))
        return;
    if (day() == 511) {
        set_day(0);
        rtc.live[DH] |= DH_CARRY;
    } else {
        set_day(day() + 1);
    }
}

bool in_range(void)
{
    return rtc.live[S] < 60 && rtc.live[M] < 60 && rtc.live[H] < 24;
}

void advance(uint64_t seconds)
{
    // out-of-range counters go second by second until they have wrapped
    // (at most eight hours)
    while (seconds && !in_range()) {
        tick_second();
        seconds--;
    }
    if (!seconds)
        return;
    uint64_t t = ((uint64_t)day() * 24 + rtc.live[H]) * 3600 + rtc.live[M] * 60u + rtc.live[S] + seconds;
    rtc.live[S] = (uint8_t)(t % 60);
    t /= 60;
    rtc.live[M] = (uint8_t)(t % 60);
    t /= 60;
    rtc.live[H] = (uint8_t)(t % 24);
    t /= 24;
    if (t > 511)
        rtc.live[DH] |= DH_CARRY;
    set_day((unsigned)(t % 512));
}

// The live registers at the current emulated cycle.
void update(void)
{
    const uint64_t now = emulated_now();
    const uint64_t passed = now - rtc.at;
    rtc.at = now;
    if (rtc.live[DH] & DH_HALT)
        return;
    rtc.sub += passed;
    advance(rtc.sub / CPU_HZ);
    rtc.sub %= CPU_HZ;
}

void put(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint64_t get(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

} // namespace

void rtc_reset(void)
{
    rtc = Rtc{};
    rtc.last_latch_write = 0xFF;
    rtc.at = emulated_now();
}

uint8_t rtc_read(uint8_t reg)
{
    return rtc.latched[reg - RTC_FIRST_REG];
}

void rtc_write(uint8_t reg, uint8_t v)
{
    update();
    const int r = reg - RTC_FIRST_REG;
    rtc.live[r] = v & REG_MASK[r];
    if (r == S)
        rtc.sub = 0;
}

void rtc_latch_write(uint8_t v)
{
    if (rtc.last_latch_write == 0x00 && v == 0x01) {
        update();
        for (int i = 0; i < REGS; i++)
            rtc.latched[i] = rtc.live[i];
    }
    rtc.last_latch_write = v;
}

void rtc_footer_write(uint8_t out[RTC_FOOTER_SIZE], int64_t now)
{
    update();
    for (int i = 0; i < REGS; i++) {
        put(out + 4 * i, rtc.live[i], 4);
        put(out + 4 * (REGS + i), rtc.latched[i], 4);
    }
    put(out + 8 * REGS, (uint64_t)now, 8);
}

bool rtc_footer_read(const uint8_t *footer, size_t size, int64_t now)
{
    if (size != RTC_FOOTER_SIZE && size != RTC_FOOTER_SIZE_SHORT)
        return false;
    for (int i = 0; i < REGS; i++) {
        rtc.live[i] = (uint8_t)(footer[4 * i] & REG_MASK[i]);
        rtc.latched[i] = (uint8_t)(footer[4 * (REGS + i)] & REG_MASK[i]);
    }
    const int64_t saved = (int64_t)get(footer + 8 * REGS, size == RTC_FOOTER_SIZE ? 8 : 4);
    rtc.at = emulated_now();
    rtc.sub = 0;
    // a stamp far in the past (or a negative one) is a span wider than int64_t
    if (now > saved && !(rtc.live[DH] & DH_HALT))
        advance((uint64_t)now - (uint64_t)saved);
    return true;
}

// The clock counts emulated cycles, which the state carries too: it goes on
// from where the state's machine was.
size_t rtc_state_save(uint8_t *out)
{
    return state_copy_out(out, &rtc, sizeof rtc);
}

bool rtc_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != sizeof rtc)
        return false;
    if (apply)
        memcpy(&rtc, in, sizeof rtc);
    return true;
}
