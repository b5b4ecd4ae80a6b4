#pragma once
// The SMB helper's reply as the application reads it: strictly typed members, unknown members
// ignored, and the detail text and sign-in test that the connector's messages use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

// The helper's steps in run order; a reply names the last one it entered.
inline constexpr std::array<std::string_view, 11> finderNameStages = {
    "request", "platform",   "preflight",  "configure", "probe",   "stdio",
    "url",     "openServer", "mountShare", "gate",      "complete"};

struct FinderNameResponse {
    std::int64_t version = 0;
    std::string code;
    std::optional<std::string> stage;
    std::optional<std::uint32_t> nativeStatus;
    std::optional<std::int64_t> nativeErrno;
    std::optional<std::int64_t> gateSeen;
    std::optional<std::int64_t> gateAccepted;
    std::optional<std::int64_t> gateReason;
    std::optional<std::int64_t> gateErrno;

    // The reply in `bytes` (one JSON object, white space around it allowed); none when it is
    // not an object, a required member is missing, or any member has the wrong type or range.
    // Missing and null members read as absent.
    static std::optional<FinderNameResponse> decode(std::string_view bytes);

    // " (stage: …, SMB code: 0x…, errno: …, safety check: …)" with the parts that apply;
    // empty when none does.
    std::string detailText() const;

    // The server refused the sign-in while the session was opened.
    bool isSignInRefusal() const;
};

}  // namespace drivlet
