#pragma once
// An ordered record of the calls that test doubles received, shared between doubles so that a
// test can assert the order of Keychain and file calls across both.

#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace drivlet::testing {

class CallLog {
  public:
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The error a double throws when a test scripted a failure.
class InjectedFailure : public Error {
  public:
    explicit InjectedFailure(std::string what = "Injected failure.") : Error(std::move(what)) {}
};

}  // namespace drivlet::testing
