/*
 * Renders an event as text; a wake leaves out the availability flag.
 */
#include "reconnect/reconnect_lifecycle_event.hpp"

namespace drivlet {

std::string ReconnectLifecycleEvent::describe() const {
    if (kind_ == Kind::wake) return "wake";
    return available_ ? "network(true)" : "network(false)";
}

}  // namespace drivlet
