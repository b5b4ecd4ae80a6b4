#pragma once
// The words a reconnection status is shown with: a short title, what the person should do (when
// there is something to do), whether resuming makes sense, and when the next attempt comes.

#include <optional>
#include <string>

#include "reconnect/reconnect_status.hpp"

namespace drivlet {

struct ReconnectPresentation {
    std::string title;
    std::optional<std::string> detail;
    bool canResume = false;
    std::optional<double> retryAt;  // wall date; only while waiting to reconnect

    explicit ReconnectPresentation(const ReconnectStatus& status);

    friend bool operator==(const ReconnectPresentation&, const ReconnectPresentation&) = default;
};

}  // namespace drivlet
