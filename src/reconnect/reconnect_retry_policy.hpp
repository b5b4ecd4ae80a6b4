#pragma once
// The back-off between automatic reconnection attempts: doubling from 2 s after each transient
// failure, capped at 300 s, spread by a random jitter so that shares and computers that lost the
// same server do not retry in step.

namespace drivlet {

struct ReconnectRetryPolicy {
    // The spread for a jitter drawn from [0, 1]: 0.8 to 1.2; 1.0 when the jitter is not a number.
    static double jitterFactor(double jitter);

    // Seconds to wait after `failures` consecutive transient failures (clamped to 0...8); always
    // between 1.6 and 300.
    static double delay(int failures, double jitter);
};

}  // namespace drivlet
