#pragma once
// One run of the operating system's lifecycle notifications: started once, cancelled once.
// Main thread only; events reach the handler on the main thread.

#include "reconnect/reconnect_lifecycle_source.hpp"

namespace drivlet {

class ReconnectLifecycleSubscription {
  public:
    using Handler = ReconnectLifecycleSource::Handler;

    virtual ~ReconnectLifecycleSubscription() = default;

    virtual void start(Handler handler) = 0;
    // Ends the notifications; events already on their way to the main thread may still arrive.
    // Cancelling twice is harmless.
    virtual void cancel() = 0;
};

}  // namespace drivlet
