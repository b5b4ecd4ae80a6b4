// The kernel's routing messages read from datagrams of bytes: every whole message in order,
// nothing past a length that does not fit, and never a byte beyond the datagram.

#include "platform/lifecycle/route_messages.hpp"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace drivlet::platform {
namespace {

constexpr std::uint32_t kPort = 4242;
constexpr int kLink = 2;

template <class T>
std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A message with `body`, its length field as given (by default the true one), unpadded.
std::string message(std::uint16_t type, const std::string& body,
                    std::optional<std::uint32_t> length = std::nullopt,
                    std::uint32_t sequence = 0) {
    nlmsghdr header{};
    header.nlmsg_len = length.value_or(static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()));
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = kPort;
    return bytesOf(header) + body;
}

std::string padded(std::string bytes) {
    bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    return bytes;
}

std::string linkUp() {
    ifinfomsg link{};
    link.ifi_index = kLink;
    link.ifi_flags = IFF_UP | IFF_RUNNING;
    return padded(message(RTM_NEWLINK, bytesOf(link)));
}

// A global IPv4 address on the link: with the link up, the path is usable.
std::string usableAddress() {
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = 24;
    info.ifa_scope = RT_SCOPE_UNIVERSE;
    info.ifa_index = kLink;
    rtattr attribute{};
    attribute.rta_len = RTA_LENGTH(4);
    attribute.rta_type = IFA_LOCAL;
    const std::string address("\xc0\x00\x02\x05", 4);
    return padded(message(RTM_NEWADDR, bytesOf(info) + bytesOf(attribute) + address));
}

// Bytes on the boundary a socket buffer has, so that only the reader's own faults show.
class AlignedBytes {
  public:
    explicit AlignedBytes(const std::string& bytes)
        : words_((bytes.size() + 3) / 4 + 1, 0), size_(bytes.size()) {
        std::memcpy(words_.data(), bytes.data(), bytes.size());
    }
    std::string_view first(std::size_t count) const {
        return {reinterpret_cast<const char*>(words_.data()), std::min(count, size_)};
    }

  private:
    std::vector<std::uint32_t> words_;
    std::size_t size_;
};

TEST(RouteMessagesTest, ReadsNothingBeyondTheDatagram) {
    // The last message's length is not a multiple of four: the step past it is longer than
    // what is left. What lies behind the datagram in the buffer (a usable address) is not
    // part of it.
    const std::string datagram = linkUp() + message(0x99, "x");
    const std::string behind = std::string(3, '\0') + usableAddress() + std::string(16, '\0');
    const AlignedBytes buffer(datagram + behind);

    RouteMessages messages(kPort);
    messages.applyDatagram(buffer.first(datagram.size()), std::nullopt);
    EXPECT_EQ(messages.state.linkFlags(kLink), IFF_UP | IFF_RUNNING);
    EXPECT_FALSE(messages.state.path().satisfied);
    EXPECT_TRUE(messages.state.path().usableAddresses.empty());

    // The same address inside a datagram is read.
    const std::string whole = linkUp() + usableAddress();
    RouteMessages reading(kPort);
    reading.applyDatagram(AlignedBytes(whole).first(whole.size()), std::nullopt);
    EXPECT_TRUE(reading.state.path().satisfied);
}

TEST(RouteMessagesTest, ALengthThatDoesNotFitEndsTheReading) {
    struct Case {
        const char* name;
        std::string middle;
    };
    const Case cases[] = {
        {"longer than what is left", message(RTM_NEWLINK, std::string(16, '\0'), 4096)},
        {"shorter than its header", message(RTM_NEWLINK, std::string(16, '\0'), 8)},
        {"zero", message(RTM_NEWLINK, std::string(16, '\0'), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string datagram = linkUp() + c.middle + usableAddress();
        RouteMessages messages(kPort);
        messages.applyDatagram(AlignedBytes(datagram).first(datagram.size()), std::nullopt);
        EXPECT_TRUE(messages.state.linkFlags(kLink));
        EXPECT_FALSE(messages.state.path().satisfied);
    }
    // A tail too short for a header is left alone.
    const std::string tail = linkUp() + usableAddress() + std::string(10, '\x7f');
    RouteMessages messages(kPort);
    messages.applyDatagram(AlignedBytes(tail).first(tail.size()), std::nullopt);
    EXPECT_TRUE(messages.state.path().satisfied);
}

TEST(RouteMessagesTest, ADatagramOffItsBoundaryIsReadAlike) {
    const std::string datagram = linkUp() + usableAddress();
    const std::string shifted = "x" + datagram;
    RouteMessages messages(kPort);
    messages.applyDatagram(std::string_view(shifted).substr(1), std::nullopt);
    EXPECT_TRUE(messages.state.path().satisfied);
}

TEST(RouteMessagesTest, ADatagramTooShortForAMessageChangesNothing) {
    // Off the boundary too, where the reader would copy it first (an empty one into no buffer).
    const std::string bytes = "x" + linkUp();
    for (const std::size_t size : {0, 1, 15}) {
        for (const std::size_t start : {0, 1}) {
            SCOPED_TRACE("size " + std::to_string(size) + " at offset " + std::to_string(start));
            const AlignedBytes buffer(bytes);
            RouteMessages messages(kPort);
            messages.applyDatagram(buffer.first(start + size).substr(start), 7);
            EXPECT_FALSE(messages.state.linkFlags(kLink));
            EXPECT_FALSE(messages.dumpDone || messages.dumpFailed || messages.interrupted ||
                         messages.routesStale);
        }
    }
}

TEST(RouteMessagesTest, OnlyOurDumpsAnswerEndsIt) {
    const std::string otherSequence = padded(message(NLMSG_DONE, std::string(4, '\0'), {}, 6));
    const std::string ours = padded(message(NLMSG_DONE, std::string(4, '\0'), {}, 7));
    RouteMessages messages(kPort);
    messages.applyDatagram(AlignedBytes(otherSequence).first(otherSequence.size()), 7);
    EXPECT_FALSE(messages.dumpDone);
    messages.applyDatagram(AlignedBytes(ours).first(ours.size()), 7);
    EXPECT_TRUE(messages.dumpDone);
    EXPECT_FALSE(messages.dumpFailed);
}

}  // namespace
}  // namespace drivlet::platform
