/*
 * Answers each activity request with an empty result and ignores the share ID; the mutex makes
 * calls from several threads take turns all the same.
 */
#include "ui/share/empty_share_activity.hpp"

namespace drivlet {

std::vector<ConnectionEvent> EmptyShareActivity::fetchEvents(const Uuid&) {
    std::lock_guard lock(mutex_);
    return {};
}

void EmptyShareActivity::clearEvents(const Uuid&) {
    std::lock_guard lock(mutex_);
}

std::optional<std::string> EmptyShareActivity::currentWarning() {
    std::lock_guard lock(mutex_);
    return std::nullopt;
}

void EmptyShareActivity::resetStore() {
    std::lock_guard lock(mutex_);
}

}  // namespace drivlet
