#pragma once
// The wire form of the control protocol: each message is the compact JSON text of one object
// (snake-case keys sorted in byte order at every level, "/" unescaped, text as raw UTF-8, whole
// numbers without a fraction, dates as ISO 8601 in UTC) followed by one line feed.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "control/wire/control_error.hpp"
#include "control/wire/control_request.hpp"
#include "control/wire/control_response.hpp"

namespace drivlet {

class ControlEncoder {
  public:
    // The JSON text without a line feed. Throws json::JsonError when the value cannot be
    // written (a timeout that is not finite, text that is not UTF-8).
    std::string encode(const ControlRequest& request) const;
    std::string encode(const ControlResponse& response) const;
};

using DecodedControlRequest = std::variant<ControlRequest, ControlError>;

class ControlCodec {
  public:
    // The largest request line, without its line feed, that the application accepts.
    static constexpr std::size_t maxRequestBytes = 4096;

    static ControlEncoder makeEncoder() { return {}; }

    // The encoded value followed by one line feed; throws what the encoder throws.
    static std::string encodeLine(const ControlRequest& request);
    static std::string encodeLine(const ControlResponse& response);

    // One request line without its line feed, checked in order: size, schema, shape, the
    // share of a connect, the timeout. A refused line gives a badRequest error; never throws.
    static DecodedControlRequest decodeRequest(std::string_view bytes);

    // What becomes of a status reply's shares: kept, or each one read and checked as strictly
    // and then dropped (for a caller that passes the line on as it came).
    enum class ShareList { keep, checkOnly };

    // One response line without its line feed. Anything unreadable throws the one
    // appUnavailable ControlError.
    static ControlResponse decodeResponse(std::string_view bytes,
                                          ShareList shareList = ShareList::keep);
};

}  // namespace drivlet
