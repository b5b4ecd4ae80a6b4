#pragma once
// The processor time one call costs this thread. Cost tests measure it rather than wall time,
// so that a busy machine cannot fail them, while a parser that is worse than linear still does.

#include <time.h>

#include <chrono>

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

}  // namespace drivlet::testing
