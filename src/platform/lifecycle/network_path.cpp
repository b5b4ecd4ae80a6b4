/*
 * Keeps the reported links, addresses and default routes and works out the path from them on
 * request. Setting something twice or removing what is not there changes nothing, so repeated
 * reports do no harm. Addresses are judged only in path(), so a change of a link's flags counts at
 * once for all its addresses.
 */
#include "platform/lifecycle/network_path.hpp"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <iterator>

namespace drivlet::platform {

bool isUsableAddress(unsigned linkFlags, const NetworkAddress& address) {
    const unsigned linkNeeded = IFF_UP | IFF_RUNNING;
    // Both bits must be set: a link with IFF_UP but without IFF_RUNNING is refused, which a plain
    // nonzero test would let through.
    if ((linkFlags & linkNeeded) != linkNeeded || (linkFlags & IFF_LOOPBACK) != 0) return false;
    if (address.scope != RT_SCOPE_UNIVERSE) return false;
    return (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
}

void NetworkPathState::setLink(int index, unsigned flags) {
    links_[index] = flags;
}

void NetworkPathState::removeLink(int index) {
    links_.erase(index);
    // An address left behind would count again if a later link came with the same index.
    std::erase_if(addresses_,
                  [index](const auto& entry) { return entry.second.linkIndex == index; });
    std::erase_if(defaultRoutes_,
                  [index](const DefaultRoute& route) { return route.outputLink == index; });
}

std::optional<unsigned> NetworkPathState::linkFlags(int index) const {
    const auto found = links_.find(index);
    if (found == links_.end()) return std::nullopt;
    return found->second;
}

void NetworkPathState::setAddress(const NetworkAddress& address) {
    addresses_[address.key()] = address;
}

void NetworkPathState::removeAddress(const NetworkAddress& address) {
    addresses_.erase(address.key());
}

void NetworkPathState::setDefaultRoute(const DefaultRoute& route) {
    defaultRoutes_.insert(route);
}

void NetworkPathState::removeDefaultRoute(const DefaultRoute& route) {
    defaultRoutes_.erase(route);
}

void NetworkPathState::forgetDefaultRoutes() {
    defaultRoutes_.clear();
}

void NetworkPathState::clear() {
    links_.clear();
    addresses_.clear();
    defaultRoutes_.clear();
}

NetworkPath NetworkPathState::path() const {
    NetworkPath path;
    for (const auto& [key, address] : addresses_) {
        const auto link = links_.find(address.linkIndex);
        // An address may be stored for a link that is not known; it does not count until setLink()
        // supplies the flags.
        if (link != links_.end() && isUsableAddress(link->second, address)) {
            path.usableAddresses.insert(key);
        }
    }
    path.satisfied = !path.usableAddresses.empty();
    path.defaultRoutes = defaultRoutes_;
    return path;
}

}  // namespace drivlet::platform
