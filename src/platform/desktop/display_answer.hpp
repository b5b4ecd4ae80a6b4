#pragma once
// Whether the display a start is about to use answers. The window system's library connects
// inside the toolkit's own start and waits for the server's first reply without a bound: a
// server that takes the connection and never replies (a hung X server, a stale forwarded
// display) would hold the start, and the running-copy lock with it, for good; so would a server
// whose queue of connections is full, where the library's connect itself waits. So the start
// asks first, with a bound of its own: it connects where the toolkit will, as the toolkit
// connects, asks the protocol's first question, and takes any reply, or the server closing the
// connection, for an answer.
//
// The connection that answered is handed to the caller, to be kept until the toolkit has made
// its own: an X server whose last client leaves resets, and drops the clients that connect
// while it does, so a start that were the server's only client would otherwise lose its own
// connection to the reset its question caused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

enum class DisplayProtocol { x11, wayland };

// One display a start may connect to: the variable that names it ("DISPLAY=:0") and where its
// server listens, in the order the window system's library tries.
struct DisplayPlace {
    std::string choice;
    DisplayProtocol protocol = DisplayProtocol::x11;
    // UNIX socket addresses; a leading '\0' marks one in the abstract namespace.
    std::vector<std::string> unixSockets;
    // A numeric TCP address ("127.0.0.1", "::1") and its port; empty for none.
    std::vector<std::string> tcpHosts;
    std::uint16_t tcpPort = 0;

    friend bool operator==(const DisplayPlace&, const DisplayPlace&) = default;
};

// The environment as getenv gives it: null for a variable that is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The displays the toolkit's start tries, in its order, each where the window system's library
// connects to it (DISPLAY read as the X library reads it): the platforms QT_QPA_PLATFORM lists
// (separated by ";"), else Wayland first in a Wayland session, then X11. The list ends at a
// platform that uses no display (offscreen, a frame buffer) and skips a display it cannot place
// (a host name, which only a name lookup without a bound would resolve): the toolkit judges those
// itself.
std::vector<DisplayPlace> displaysToAsk(const EnvironmentLookup& environment);

enum class DisplayAnswer {
    answers,     // it replied, or closed the connection: the toolkit will hear from it
    notThere,    // nothing takes the connection: the toolkit fails at once and says so
    silent,      // it took the connection and did not reply within the bound
    unaccepted,  // it did not take the connection within the bound (its queue stayed full)
};

// A display that does not answer, and how: `silent` or `unaccepted`.
struct SilentDisplay {
    DisplayPlace place;
    DisplayAnswer answer = DisplayAnswer::silent;

    friend bool operator==(const SilentDisplay&, const SilentDisplay&) = default;
};

// Connects to the display's server, asks the protocol's first question and waits for a reply,
// all within `bound`. When it answers on a connection the server keeps open, that connection
// goes to `answered` (when given).
DisplayAnswer askDisplay(const DisplayPlace& place, std::chrono::milliseconds bound,
                         UniqueFd* answered = nullptr);

// The first of `places`, taken in order until one answers, that does not answer within `bound`
// (each): it takes no connection, or takes one and does not reply; none when the toolkit will
// reach one or fail by itself. The connection of the one that answered goes to `answered`, as
// askDisplay says.
std::optional<SilentDisplay> firstSilentDisplay(const std::vector<DisplayPlace>& places,
                                                std::chrono::milliseconds bound,
                                                UniqueFd* answered = nullptr);

}  // namespace drivlet::platform
