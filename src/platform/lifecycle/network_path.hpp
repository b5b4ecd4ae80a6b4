#pragma once
// The network path as the kernel's link, address and route tables show it, and the rule that
// tells whether it is usable. Pure values: the monitor feeds the kernel's reports in, the tests
// feed tables of cases.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace drivlet::platform {

// One interface address as the kernel reports it.
struct NetworkAddress {
    int linkIndex = 0;
    int family = 0;     // AF_INET or AF_INET6
    std::string bytes;  // the local address, network byte order
    unsigned prefixLength = 0;
    unsigned scope = 0;       // RT_SCOPE_*
    std::uint32_t flags = 0;  // IFA_F_*

    // Two reports with the same key describe the same address (its scope or flags may differ).
    auto key() const { return std::tuple(linkIndex, family, bytes, prefixLength); }
};

// One default route, identified by everything that tells two of them apart.
struct DefaultRoute {
    int family = 0;
    std::uint32_t table = 0;
    std::uint32_t priority = 0;
    int outputLink = 0;     // 0 when the route names no link
    std::string gateway;    // network byte order; empty without a gateway
    std::string multipath;  // the raw next-hop list of a multipath route

    auto operator<=>(const DefaultRoute&) const = default;
    bool operator==(const DefaultRoute&) const = default;
};

// What the path monitor reports.
struct NetworkPath {
    using AddressKey = std::tuple<int, int, std::string, unsigned>;

    // Some non-loopback link that is up and running holds a usable address. No default route
    // is needed: a network without a gateway still reaches the servers on it.
    bool satisfied = false;
    std::set<AddressKey> usableAddresses;
    std::set<DefaultRoute> defaultRoutes;

    bool operator==(const NetworkPath&) const = default;
};

// Whether `address` on a link with `linkFlags` (IFF_*) can carry traffic to other hosts: the
// link is up, running and not loopback, and the address has global scope and has passed (or
// skipped) duplicate address detection.
bool isUsableAddress(unsigned linkFlags, const NetworkAddress& address);

// The kernel's tables as far as the path depends on them.
class NetworkPathState {
  public:
    void setLink(int index, unsigned flags);
    // Forgets the link with its addresses and the default routes that leave by it.
    void removeLink(int index);
    std::optional<unsigned> linkFlags(int index) const;

    void setAddress(const NetworkAddress& address);
    void removeAddress(const NetworkAddress& address);

    void setDefaultRoute(const DefaultRoute& route);
    void removeDefaultRoute(const DefaultRoute& route);
    void forgetDefaultRoutes();

    void clear();

    NetworkPath path() const;

  private:
    std::map<int, unsigned> links_;
    std::map<NetworkPath::AddressKey, NetworkAddress> addresses_;
    std::set<DefaultRoute> defaultRoutes_;
};

}  // namespace drivlet::platform
