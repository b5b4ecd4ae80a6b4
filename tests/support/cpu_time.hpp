#pragma once
// The processor time one call costs this thread. Cost tests measure it rather than wall time,
// so that a busy machine cannot fail them, while a parser that is worse than linear still does.

#include <time.h>

#include <chrono>
#include <fstream>

namespace drivlet::testing {

inline std::chrono::duration<double> threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

template <typename Call>
std::chrono::duration<double> cpuTimeOf(Call&& call) {
    const auto start = threadCPUTime();
    call();
    return threadCPUTime() - start;
}

// How long the calling thread has waited, in all, for a processor while it was ready to run (the
// scheduler's own count, in /proc/thread-self/schedstat): time that other programs held, which a
// latency of this process's own doing leaves out.
inline std::chrono::nanoseconds queuedForAProcessor() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long running = 0;
    long long queued = 0;
    schedstat >> running >> queued;
    return std::chrono::nanoseconds(queued);
}

}  // namespace drivlet::testing
