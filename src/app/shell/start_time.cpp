/*
 * Reads this process's age from the kernel's record of its start and takes it off a bound.
 */
#include "app/shell/start_time.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/processes/process_stat.hpp"

namespace drivlet {

std::optional<std::chrono::milliseconds> sinceLaunch() {
    const std::optional<std::string> text = platform::readProcessStatText(::getpid());
    const std::optional<platform::ProcessStat> stat =
        text ? platform::processStatFromText(*text) : std::nullopt;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    // Start ticks count from boot with suspended time included, as this clock does.
    if (!stat || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    // At 100 ticks per second, tick 12345 becomes 123450 ms; multiplying first keeps the part
    // below a second.
    const auto started = std::chrono::milliseconds(stat->startTicks * 1000 /
                                                   static_cast<std::uint64_t>(ticksPerSecond));
    const auto since = std::chrono::seconds(now.tv_sec) +
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::nanoseconds(now.tv_nsec)) -
                       started;
    return since.count() >= 0 ? std::optional(since) : std::nullopt;
}

std::chrono::milliseconds leftSinceLaunch(std::chrono::milliseconds bound,
                                          std::chrono::milliseconds least) {
    const std::chrono::milliseconds taken = sinceLaunch().value_or(std::chrono::milliseconds(0));
    // A bound of 5000 ms at age 4900 ms leaves 100 ms, so a least of 500 ms wins.
    return std::max(bound - taken, least);
}

}  // namespace drivlet
