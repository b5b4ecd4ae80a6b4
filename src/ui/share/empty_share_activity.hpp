#pragma once
// The activity service of an app model that has none: no events, no warning, and clearing or
// resetting succeeds without doing anything.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reconnect/share_activity_serving.hpp"

namespace drivlet {

class EmptyShareActivity final : public ShareActivityServing {
  public:
    std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) override;
    void clearEvents(const Uuid& shareID) override;
    std::optional<std::string> currentWarning() override;
    void resetStore() override;

  private:
    // One operation at a time, as every activity service runs them.
    std::mutex mutex_;
};

}  // namespace drivlet
