#pragma once
// A source of lifecycle events that can be started and stopped; the app model starts one once
// the library has loaded and stops it at quit. Main thread only.

#include <functional>

#include "reconnect/reconnect_lifecycle_event.hpp"

namespace drivlet {

class ReconnectLifecycleSource {
  public:
    // Receives every event on the main thread.
    using Handler = std::function<void(ReconnectLifecycleEvent)>;

    virtual ~ReconnectLifecycleSource() = default;

    virtual void start(Handler handler) = 0;
    virtual void stop() = 0;
};

}  // namespace drivlet
