#pragma once
// What the share inspector and the diagnostics report read and change of the activity log.

#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "reconnect/connection_event.hpp"

namespace drivlet {

class ShareActivityServing {
  public:
    virtual ~ShareActivityServing() = default;
    // The share's events, oldest first.
    virtual std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) = 0;
    // Removes the share's events from the log and its file; throws when that cannot be done.
    virtual void clearEvents(const Uuid& shareID) = 0;
    // The one warning to show about the log, if any.
    virtual std::optional<std::string> currentWarning() = 0;
    // Empties the log and rewrites its file; throws when the file cannot be written.
    virtual void resetStore() = 0;
};

}  // namespace drivlet
