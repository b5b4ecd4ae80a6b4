/*
 * Checks how network state is reduced to a path: whether it is satisfied, which addresses are
 * usable and which default routes exist. A table first tests the rule for a single address against
 * its link's flags. The later tests feed links, addresses and routes into one NetworkPathState and
 * read path() after a change, so each step builds on the state left by those before it. Snapshots
 * of the path are kept and compared, which shows both changes that must be visible and ones that
 * must not.
 */
#include "platform/lifecycle/network_path.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <string>

namespace drivlet::platform {
namespace {

// Both bits are needed: the table below expects an address to be unusable when either one is
// missing.
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

NetworkAddress ipv4(int link, const char* text, unsigned scope = RT_SCOPE_UNIVERSE,
                    std::uint32_t flags = 0) {
    in_addr bytes{};
    inet_pton(AF_INET, text, &bytes);
    return {link, AF_INET, std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes),
            24,   scope,   flags};
}

NetworkAddress ipv6(int link, const char* text, unsigned scope = RT_SCOPE_UNIVERSE,
                    std::uint32_t flags = 0) {
    in6_addr bytes{};
    inet_pton(AF_INET6, text, &bytes);
    return {link, AF_INET6, std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes),
            64,   scope,    flags};
}

// Each rejected row spoils one condition of an otherwise usable case where it can. The first
// loopback row has universe scope, so only the link's IFF_LOOPBACK flag can rule it out.
TEST(NetworkPathTest, AnAddressIsUsableOnlyOnARunningLinkWithGlobalScopeAfterAddressChecks) {
    const struct {
        const char* name;
        unsigned linkFlags;
        NetworkAddress address;
        bool usable;
    } cases[] = {
        {"IPv4 on a running link", kUpRunning, ipv4(2, "192.0.2.1"), true},
        {"IPv6 on a running link", kUpRunning, ipv6(2, "2001:db8::1"), true},
        {"link up without carrier", IFF_UP, ipv4(2, "192.0.2.1"), false},
        {"link down", IFF_RUNNING, ipv4(2, "192.0.2.1"), false},
        {"loopback", kUpRunning | IFF_LOOPBACK, ipv4(1, "192.0.2.9"), false},
        {"loopback's own address", kUpRunning | IFF_LOOPBACK, ipv4(1, "127.0.0.1", RT_SCOPE_HOST),
         false},
        {"IPv6 link-local", kUpRunning, ipv6(2, "fe80::1", RT_SCOPE_LINK), false},
        {"IPv4 link scope", kUpRunning, ipv4(2, "169.254.1.1", RT_SCOPE_LINK), false},
        {"still being checked for duplicates", kUpRunning,
         ipv6(2, "2001:db8::1", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE), false},
        {"found to be a duplicate", kUpRunning,
         ipv6(2, "2001:db8::1", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE | IFA_F_DADFAILED), false},
        {"duplicate check skipped", kUpRunning,
         ipv6(2, "2001:db8::1", RT_SCOPE_UNIVERSE, IFA_F_NODAD | IFA_F_PERMANENT), true},
        {"deprecated but valid", kUpRunning,
         ipv6(2, "2001:db8::1", RT_SCOPE_UNIVERSE, IFA_F_DEPRECATED), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUsableAddress(c.linkFlags, c.address), c.usable) << c.name;
    }
}

TEST(NetworkPathTest, StateFollowsLinksAndAddressesInAnyOrder) {
    NetworkPathState state;
    EXPECT_FALSE(state.path().satisfied);

    // Addresses can be reported before their link is known.
    state.setAddress(ipv4(3, "192.0.2.1"));
    EXPECT_FALSE(state.path().satisfied);
    state.setLink(3, kUpRunning);
    EXPECT_TRUE(state.path().satisfied);
    EXPECT_EQ(state.path().usableAddresses.size(), 1u);

    // A new report of the same address replaces its flags.
    state.setAddress(ipv4(3, "192.0.2.1", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE));
    EXPECT_FALSE(state.path().satisfied);
    state.setAddress(ipv4(3, "192.0.2.1"));
    EXPECT_TRUE(state.path().satisfied);

    state.setLink(3, IFF_UP);
    EXPECT_FALSE(state.path().satisfied);
    // Running again before the removal, so the link's flags cannot be what empties the path
    // afterwards.
    state.setLink(3, kUpRunning);

    // A removed link takes its addresses along: a new link with the same index starts empty.
    state.removeLink(3);
    state.setLink(3, kUpRunning);
    EXPECT_FALSE(state.path().satisfied);
    EXPECT_TRUE(state.path().usableAddresses.empty());

    state.setAddress(ipv6(3, "2001:db8::5"));
    // Scope and flags differ from the stored entry on purpose; the removal must still find it.
    state.removeAddress(ipv6(3, "2001:db8::5", RT_SCOPE_LINK, IFA_F_TENTATIVE));
    EXPECT_FALSE(state.path().satisfied) << "removal matches by link, address and prefix";
}

TEST(NetworkPathTest, PathsDifferWhenUsableAddressesOrDefaultRoutesDiffer) {
    NetworkPathState state;
    state.setLink(2, kUpRunning);
    state.setLink(4, kUpRunning);
    state.setAddress(ipv4(2, "192.0.2.1"));
    // Held as a value, so later changes to the state leave it alone; it is the baseline once link
    // 4 is gone.
    const NetworkPath one = state.path();

    state.setAddress(ipv4(4, "198.51.100.1"));
    const NetworkPath two = state.path();
    EXPECT_TRUE(two.satisfied);
    EXPECT_NE(one, two) << "a second usable address is a change even while available";

    // A link-local address changes nothing the path is made of.
    state.setAddress(ipv6(4, "fe80::1", RT_SCOPE_LINK));
    EXPECT_EQ(state.path(), two);

    const DefaultRoute viaFour{AF_INET, RT_TABLE_MAIN, 0, 4, std::string("\xc6\x33\x64\xfe", 4),
                               ""};
    state.setDefaultRoute(viaFour);
    const NetworkPath routed = state.path();
    EXPECT_NE(routed, two);
    state.setDefaultRoute(viaFour);
    EXPECT_EQ(state.path(), routed) << "the same route reported twice is one route";

    // Only the priority differs, 100 against 0, yet this counts as a second route, and removing it
    // must leave the first in place.
    DefaultRoute otherMetric = viaFour;
    otherMetric.priority = 100;
    state.setDefaultRoute(otherMetric);
    EXPECT_EQ(state.path().defaultRoutes.size(), 2u);
    state.removeDefaultRoute(otherMetric);
    EXPECT_EQ(state.path(), routed);

    // Routes that leave by a removed link go with it.
    state.removeLink(4);
    EXPECT_TRUE(state.path().defaultRoutes.empty());
    EXPECT_EQ(state.path(), one);

    state.setDefaultRoute(viaFour);
    // Forgetting routes must keep links and addresses, so the path equals the first snapshot and
    // not an empty one.
    state.forgetDefaultRoutes();
    EXPECT_EQ(state.path(), one);
    state.clear();
    EXPECT_EQ(state.path(), NetworkPath{});
}

}  // namespace
}  // namespace drivlet::platform
