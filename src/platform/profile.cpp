// QD_PROFILE: average compose, upload and present times over 120 frames.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

namespace {

constexpr int PROFILE_FRAMES = 120;

// Sums since the last report, with frames as their divisor.
struct Profile {
    bool env_read, on;
    double compose_ms, upload_ms, present_ms;
    int frames;
} pr;

double ms_between(uint64_t from, uint64_t to)
{
    return (double)(to - from) * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

} // namespace

// The environment is read at the first call and the answer kept, so later changes have no effect.
// Any value turns profiling on, even an empty one.
bool profile_on(void)
{
    if (!pr.env_read) {
        pr.env_read = true;
        pr.on = getenv("QD_PROFILE") != nullptr;
    }
    return pr.on;
}

// The four times bound three back-to-back stages. Frames are summed silently until the 120th,
// which prints the averages and restarts the sums; the size printed is that frame's own.
void profile_frame(int w, int h, uint64_t t_start, uint64_t t_composed, uint64_t t_uploaded, uint64_t t_shown)
{
    pr.compose_ms += ms_between(t_start, t_composed);
    pr.upload_ms += ms_between(t_composed, t_uploaded);
    pr.present_ms += ms_between(t_uploaded, t_shown);
    if (++pr.frames < PROFILE_FRAMES)
        return;
    fprintf(stderr, "profile: %dx%d  compose %.2f ms  upload %.2f ms  present %.2f ms\n", w, h,
            pr.compose_ms / pr.frames, pr.upload_ms / pr.frames, pr.present_ms / pr.frames);
    pr.compose_ms = pr.upload_ms = pr.present_ms = 0;
    pr.frames = 0;
}
