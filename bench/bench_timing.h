// Timing shared by the bench programs.
#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

#include <chrono>

// Mean microseconds per call of f over n calls.
template <class F> double micros_per_call(F f, int n)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

#endif
