// Datagrams from the kernel's routing socket, read into the network path. Each datagram ends
// where its buffer ends, so that a read past its end is caught. The input is a series of
// datagrams, each a two-byte length and that many bytes; a length with its top bit set puts the
// datagram one byte off its buffer's start (off the boundary the kernel's headers have), and
// every other datagram is read as the answer to a dump in progress. The sanitizers are the
// check: the reader has no second to agree with.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.hpp"
#include "platform/lifecycle/route_messages.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::RouteMessages messages(4242);
    std::size_t offset = 0;
    bool dump = false;
    while (size - offset >= 2) {
        const std::size_t shift = data[offset] >> 7;
        std::size_t length = static_cast<std::size_t>(data[offset] & 0x7f) << 8 | data[offset + 1];
        offset += 2;
        length = std::min(length, size - offset);
        const auto buffer = std::make_unique<char[]>(shift + length);
        std::memcpy(buffer.get() + shift, data + offset, length);
        offset += length;
        messages.applyDatagram(std::string_view(buffer.get() + shift, length),
                               dump ? std::optional<std::uint32_t>(7) : std::nullopt);
        dump = !dump;
    }
    (void)messages.state.path();
    return 0;
}
