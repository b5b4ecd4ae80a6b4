#pragma once
// A descriptor that becomes readable once a stop is requested, for a wait that sleeps in poll()
// on what it waits for and on this beside it: a stop ends the wait at once, and nothing wakes the
// waiting thread before something happens.

#include <functional>
#include <optional>
#include <stop_token>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

class StopWake {
  public:
    explicit StopWake(const std::stop_token& stop);
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    // False when a stop was possible but no descriptor could be made for it.
    bool usable() const { return !possible_ || fd_.valid(); }
    // Readable once the stop is requested; -1 when no stop can come (poll() leaves it out).
    int fd() const { return fd_.get(); }

  private:
    bool possible_ = false;
    UniqueFd fd_;
    // Destroyed first: once it is gone the descriptor is written no more.
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

}  // namespace drivlet::platform
