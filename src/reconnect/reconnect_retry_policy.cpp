/*
 * Turns a failure count and a jitter into a wait in seconds, cutting at the maximum both before
 * and after the spread.
 */
#include "reconnect/reconnect_retry_policy.hpp"

#include <algorithm>
#include <cmath>

namespace drivlet {

namespace {
constexpr double maximumDelay = 300;
}

double ReconnectRetryPolicy::jitterFactor(double jitter) {
    if (std::isnan(jitter)) return 1.0;
    if (jitter <= 0) return 0.8;
    return 0.8 + 0.4 * std::min(jitter, 1.0);
}

double ReconnectRetryPolicy::delay(int failures, double jitter) {
    const int k = std::clamp(failures, 0, 8);
    const double step = std::ldexp(1.0, k);
    // 0 failures give 2, 7 give 256, and 8 give 512, cut to 300.
    const double base = std::min(step + step, maximumDelay);
    return std::min(base * jitterFactor(jitter), maximumDelay);
}

}  // namespace drivlet
