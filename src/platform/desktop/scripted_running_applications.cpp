/*
 * Keeps a table of programs keyed by process identifier and a log of open requests, both guarded
 * by one mutex so that a test may change them from another thread.
 */
#include "platform/desktop/scripted_running_applications.hpp"

#include <utility>

namespace drivlet::platform {

void ScriptedRunningApplications::set(RunningApplication application) {
    std::lock_guard lock(mutex_);
    const std::int32_t pid = application.pid;
    applications_.insert_or_assign(pid, std::move(application));
}

void ScriptedRunningApplications::remove(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    applications_.erase(pid);
}

std::vector<std::string> ScriptedRunningApplications::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<RunningApplication> ScriptedRunningApplications::lookup(std::int32_t pid) {
    // Runs before the lock is taken because the callback may call set or remove, which lock the
    // same non-recursive mutex and would otherwise deadlock.
    if (onLookup) onLookup(pid);
    std::lock_guard lock(mutex_);
    const auto found = applications_.find(pid);
    if (found == applications_.end()) return std::nullopt;
    return found->second;
}

void ScriptedRunningApplications::open(const std::string& bundleURL) {
    std::lock_guard lock(mutex_);
    opened_.push_back(bundleURL);
}

}  // namespace drivlet::platform
