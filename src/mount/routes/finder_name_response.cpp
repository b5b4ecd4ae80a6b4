/*
 * Turns the helper's reply into typed members and derives two things from them: a bracketed detail
 * text and a yes or no on a refused sign-in. Decoding reports a failure as no value instead of
 * throwing. It accepts a stage of any wording and puts no range on the errno, so the later methods
 * check these themselves before using them.
 */
#include "mount/routes/finder_name_response.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/json.hpp"

namespace drivlet {

namespace {

constexpr std::int64_t authenticationErrno = 80;
constexpr std::array<std::uint32_t, 3> signInRefusals = {
    0xC0000064,  // no such user
    0xC000006A,  // wrong password
    0xC000006D,  // logon failure
};

// Keeps a stage whose wording is not in the list out of the detail text.
bool isStage(std::string_view stage) {
    return std::find(finderNameStages.begin(), finderNameStages.end(), stage) !=
           finderNameStages.end();
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::optional<FinderNameResponse> FinderNameResponse::decode(std::string_view bytes) {
    try {
        const json::Json reply = json::parse(bytes);
        json::requireObject(reply);
        FinderNameResponse response;
        response.version = json::requireInteger(reply, "version");
        response.code = json::requireString(reply, "code");
        response.stage = json::optionalString(reply, "stage");
        // The upper bound makes the narrowing below lossless; 0xC000006D is 3221225581, which a
        // signed 32-bit integer could not hold.
        if (const auto status = json::optionalInteger(reply, "nativeStatus", 0,
                                                      std::numeric_limits<std::uint32_t>::max())) {
            response.nativeStatus = static_cast<std::uint32_t>(*status);
        }
        response.nativeErrno = json::optionalInteger(reply, "nativeErrno");
        response.gateSeen = json::optionalInteger(reply, "gateSeen");
        response.gateAccepted = json::optionalInteger(reply, "gateAccepted");
        response.gateReason = json::optionalInteger(reply, "gateReason");
        response.gateErrno = json::optionalInteger(reply, "gateErrno");
        return response;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string FinderNameResponse::detailText() const {
    std::string parts;
    const auto add = [&](const std::string& part) {
        if (!parts.empty()) parts += ", ";
        parts += part;
    };
    if (stage && isStage(*stage)) add("stage: " + *stage);
    if (nativeStatus && *nativeStatus != 0) {
        // Ten characters, as in "0xC000006D", and the closing null fit in the 16 bytes.
        char status[16];
        std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(*nativeStatus));
        add(std::string("SMB code: ") + status);
    }
    if (nativeErrno && *nativeErrno != 0 && fitsInt32(*nativeErrno)) {
        add("errno: " + std::to_string(*nativeErrno));
    }
    // An absent stage never equals "gate", so a reason reported with another stage, or outside 1
    // to 5, is not shown.
    if (stage == "gate" && gateReason && *gateReason >= 1 && *gateReason <= 5) {
        add("safety check: " + std::to_string(*gateReason));
    }
    if (parts.empty()) return {};
    return " (" + parts + ")";
}

bool FinderNameResponse::isSignInRefusal() const {
    // An absent stage ends here too, and the same codes reported at "mountShare" do not count as a
    // refusal.
    if (stage != "openServer") return false;
    if (nativeErrno == authenticationErrno) return true;
    return nativeStatus && std::find(signInRefusals.begin(), signInRefusals.end(), *nativeStatus) !=
                               signInRefusals.end();
}

}  // namespace drivlet
