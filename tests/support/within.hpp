#pragma once
// Waits, looking every 5 ms, until a condition holds or a bound has passed: whether it held.

#include <chrono>
#include <thread>

namespace drivlet::testing {

template <typename Condition>
bool within(std::chrono::steady_clock::duration bound, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace drivlet::testing
