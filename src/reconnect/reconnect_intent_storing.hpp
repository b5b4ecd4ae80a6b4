#pragma once
// Where the paused-reconnection choice of each share is kept across launches.

#include <set>

#include "base/uuid.hpp"

namespace drivlet {

class ReconnectIntentStoring {
  public:
    virtual ~ReconnectIntentStoring() = default;
    // The paused shares as stored; throws when the stored state cannot be trusted.
    virtual std::set<Uuid> load() = 0;
    // Replaces the stored set; throws when it cannot.
    virtual void save(const std::set<Uuid>& pausedShareIDs) = 0;
};

}  // namespace drivlet
