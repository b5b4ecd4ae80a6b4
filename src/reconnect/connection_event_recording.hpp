#pragma once
// Where the app model and the reconnection controller record what happened to a share.

#include "reconnect/connection_event.hpp"

namespace drivlet {

class ConnectionEventRecording {
  public:
    virtual ~ConnectionEventRecording() = default;
    // Appends the event. The log is best effort: this never fails towards the caller.
    virtual void record(ConnectionEvent event) = 0;
};

}  // namespace drivlet
