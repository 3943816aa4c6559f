// Real-time pacing: one frame of 70224 T-cycles at 4194304 Hz per call.
#include <SDL.h>

#include "gb.h"
#include "platform/host.h"

namespace {

struct Pace {
    uint64_t deadline; // performance-counter ticks
} pacing;

} // namespace

void pace_start(void)
{
    pacing.deadline = SDL_GetPerformanceCounter();
}

void host_pace(void)
{
    // While fast-forward is on the deadline stands still; the first paced
    // frame afterwards is far behind and resynchronises below.
    if (opt.unthrottled)
        return;
    const uint64_t f = SDL_GetPerformanceFrequency();
    pacing.deadline += (f * CYCLES_PER_FRAME) >> 22;
    uint64_t now = SDL_GetPerformanceCounter();
    // Far behind: start again from now instead of running frames back to back.
    if (now > pacing.deadline + f / 10) {
        pacing.deadline = now;
        return;
    }
    while (now < pacing.deadline) {
        // Whole milliseconds minus one, then re-read: never oversleeps by more
        // than about a millisecond.
        const uint64_t ms = (pacing.deadline - now) * 1000 / f;
        if (ms > 1)
            SDL_Delay((Uint32)(ms - 1));
        now = SDL_GetPerformanceCounter();
    }
}
