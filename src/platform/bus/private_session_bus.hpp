#pragma once
// A session bus of the application's own, for a session that has none. A desktop session gives
// every program one (DBUS_SESSION_BUS_ADDRESS, or the user's bus at $XDG_RUNTIME_DIR/bus); in a
// terminal without one, the D-Bus libraries under the keyring and the toolkit would start one
// through "dbus-launch --autolaunch", which keeps running after the application has quit. This
// bus is the application's child instead: in a process group of its own (a Ctrl+C in the
// terminal reaches the application, which then ends the bus), ended by the kernel if the
// application dies first, and ended and reaped when the object goes away. Services the bus
// starts on demand (the keyring daemon) leave with it. Once it has gone, the session's variable
// says "disabled:", so that no library starts a bus in its place that would outlive the
// application.

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/processes/children.hpp"

namespace drivlet::platform {

class PrivateSessionBus {
  public:
    // Whether the environment names a session bus or the user's bus socket exists.
    static bool sessionHasBus();

    // Starts `daemon` ("dbus-daemon" of the system unless a test names another) when the
    // session has no bus, and points this process's DBUS_SESSION_BUS_ADDRESS at it. None when
    // a bus exists; none too, with `problem` set, when the bus could not be started: the
    // variable then says "disabled:", so that nothing starts one behind the application's back.
    static std::unique_ptr<PrivateSessionBus> startIfMissing(
        std::string* problem, const std::string& daemon = "/usr/bin/dbus-daemon");

    // Ends the bus (TERM, then KILL after two seconds) and reaps it, or leaves it to the reaping
    // thread (children.hpp) when even a kill does not end it then. The session's variable then
    // says "disabled:".
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    pid_t pid() const { return bus_.pid(); }
    const std::string& address() const { return address_; }

  private:
    PrivateSessionBus(OwnedChild bus, std::string address)
        : bus_(std::move(bus)), address_(std::move(address)) {}

    OwnedChild bus_;
    std::string address_;
};

}  // namespace drivlet::platform
