#pragma once
// The kernel's routing messages (links, addresses and routes, and the end or failure of a dump)
// read from one datagram of its routing socket into the network path state. Kept apart from the
// socket so that what it makes of any bytes can be tested and fuzzed.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/lifecycle/network_path.hpp"

// The kernel's message header (<linux/netlink.h>), a type of the global namespace.
struct nlmsghdr;

namespace drivlet::platform {

class RouteMessages {
  public:
    // `port`: the port the kernel gave our socket; a dump's answers carry it.
    explicit RouteMessages(std::uint32_t port) : port_(port) {}

    // Applies every whole message of one datagram from the kernel, in order. `dumpSequence`:
    // the sequence number of the dump in progress, if any.
    void applyDatagram(std::string_view datagram, std::optional<std::uint32_t> dumpSequence);

    NetworkPathState state;
    bool dumpDone = false;     // the dump in progress ended
    bool dumpFailed = false;   // the kernel refused the dump in progress
    bool interrupted = false;  // a dump had to be restarted: read it again
    bool routesStale = false;  // a change that drops IPv4 routes silently: read them again

  private:
    void apply(const ::nlmsghdr* header);
    void applyLink(const ::nlmsghdr* header);
    void applyAddress(const ::nlmsghdr* header);
    void applyRoute(const ::nlmsghdr* header);

    std::uint32_t port_;
};

}  // namespace drivlet::platform
