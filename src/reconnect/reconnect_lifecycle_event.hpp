#pragma once
// What the operating system tells automatic reconnection: the network path became available or
// unavailable, or the computer woke from sleep.

#include <string>

namespace drivlet {

class ReconnectLifecycleEvent {
  public:
    enum class Kind { network, wake };

    static ReconnectLifecycleEvent network(bool available) {
        return ReconnectLifecycleEvent(Kind::network, available);
    }
    static ReconnectLifecycleEvent wake() { return ReconnectLifecycleEvent(Kind::wake, false); }

    Kind kind() const { return kind_; }
    // Whether the network path is available; false for `wake`.
    bool available() const { return available_; }

    bool operator==(const ReconnectLifecycleEvent&) const = default;

    // "network(true)", "network(false)" or "wake", for logs and test output.
    std::string describe() const;

  private:
    ReconnectLifecycleEvent(Kind kind, bool available) : kind_(kind), available_(available) {}

    Kind kind_;
    bool available_;
};

}  // namespace drivlet
