#pragma once
// Running applications as a test sets them; every open request is recorded, nothing starts.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/running_applications.hpp"

namespace drivlet::platform {

class ScriptedRunningApplications final : public RunningApplications {
  public:
    // Adds the application or replaces the one with its identifier.
    void set(RunningApplication application);
    void remove(std::int32_t pid);
    // The bundles asked to open, in order.
    std::vector<std::string> opened() const;

    // Called at the start of every lookup, before the answer is read: a test changes what runs
    // between two lookups of one operation here.
    std::function<void(std::int32_t pid)> onLookup;

    std::optional<RunningApplication> lookup(std::int32_t pid) override;
    void open(const std::string& bundleURL) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, RunningApplication> applications_;
    std::vector<std::string> opened_;
};

}  // namespace drivlet::platform
