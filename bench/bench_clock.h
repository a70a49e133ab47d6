// Clocks of the benchmark programs: process and thread CPU time in
// milliseconds, and the best wall and CPU time of a step over some rounds
// (the CPU figure is the one to read on a shared machine). Header only.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace veltrani::bench {

inline double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
inline double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }
inline double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }

struct Timing {
    double wall_ms = 1e300;
    double cpu_ms = 1e300;
};

// The best of `rounds` runs of `body`, wall time and process CPU time.
template <class F>
Timing best(int rounds, F&& body) {
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_ms();
        body();
        t.cpu_ms = std::min(t.cpu_ms, process_cpu_ms() - cpu_start);
        t.wall_ms = std::min(t.wall_ms, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    }
    return t;
}

}  // namespace veltrani::bench
