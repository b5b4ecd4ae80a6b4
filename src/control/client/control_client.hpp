#pragma once
// The client end of the control socket: one request line out, one reply line back.

#include <cstddef>
#include <string_view>
#include <variant>

#include "control/client/control_transport.hpp"
#include "control/wire/control_codec.hpp"
#include "control/wire/control_request.hpp"

namespace drivlet {

class ControlClient {
  public:
    // The longest socket path, in UTF-8 bytes, that the client accepts.
    static constexpr std::size_t maxSocketPathBytes = 103;
    static constexpr std::size_t readChunkBytes = 16384;
    // The longest reply line, without its line feed, that is read; a longer one is refused.
    static constexpr std::size_t maxPendingReplyBytes = 1048576;

    // Connects, writes the request as one line and waits up to `readTimeout` seconds (at least
    // 0.001) for each read of the reply, which is decoded keeping or only checking its share list.
    // Blocks the calling thread; never throws.
    static std::variant<ControlReply, ControlTransportError> send(
        const ControlRequest& request, std::string_view socketURL, double readTimeout,
        ControlCodec::ShareList shareList = ControlCodec::ShareList::keep);
};

}  // namespace drivlet
