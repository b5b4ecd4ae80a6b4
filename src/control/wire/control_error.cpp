/*
 * Ties each control error code to its wire text and exit status through one constant table, and
 * builds and compares the error record. Encoding and exit status lookups index the table by code,
 * while decoding searches it by text.
 */
#include "control/wire/control_error.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

namespace {

struct CodeEntry {
    ControlErrorCode code;
    std::string_view wire;
    int exitStatus;
};

// Rows must stay in the enum's declaration order, because entry() uses the code's value as the
// index: timeout is 6, so it reads the seventh row and yields status 5.
constexpr std::array<CodeEntry, 8> kCodes = {{
    {ControlErrorCode::mountFailed, "mount_failed", 1},
    {ControlErrorCode::usage, "usage", 2},
    {ControlErrorCode::badRequest, "bad_request", 2},
    {ControlErrorCode::shareNotFound, "share_not_found", 3},
    {ControlErrorCode::shareAmbiguous, "share_ambiguous", 3},
    {ControlErrorCode::appUnavailable, "app_unavailable", 4},
    {ControlErrorCode::timeout, "timeout", 5},
    {ControlErrorCode::updateInstalling, "update_installing", 6},
}};

const CodeEntry& entry(ControlErrorCode code) {
    return kCodes[static_cast<std::size_t>(code)];
}

}  // namespace

std::string_view toString(ControlErrorCode code) {
    return entry(code).wire;
}

// The match is exact and case-sensitive, so "Timeout" gives none.
std::optional<ControlErrorCode> controlErrorCodeFromString(std::string_view text) {
    for (const CodeEntry& candidate : kCodes) {
        if (candidate.wire == text) return candidate.code;
    }
    return std::nullopt;
}

int exitCode(ControlErrorCode code) {
    return entry(code).exitStatus;
}

ControlError::ControlError(ControlErrorCode code, std::string message,
                           std::optional<std::string> reason,
                           std::optional<std::vector<std::string>> candidates)
    : Error(std::move(message)),
      code_(code),
      reason_(std::move(reason)),
      candidates_(std::move(candidates)) {}

// Texts compare by canonical equivalence rather than by bytes. An absent candidate list differs
// from an empty one.
bool operator==(const ControlError& a, const ControlError& b) {
    if (a.code_ != b.code_ || !text::canonicallyEqual(a.message(), b.message()) ||
        !canonicallyEqualOptional(a.reason_, b.reason_) ||
        a.candidates_.has_value() != b.candidates_.has_value())
        return false;
    if (!a.candidates_) return true;
    const auto& left = *a.candidates_;
    const auto& right = *b.candidates_;
    if (left.size() != right.size()) return false;
    // Order counts: the same identifiers in another sequence make the errors unequal.
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (!text::canonicallyEqual(left[i], right[i])) return false;
    }
    return true;
}

}  // namespace drivlet
