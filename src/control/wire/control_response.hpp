#pragma once
// The application's answer to one control request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/wire/control_error.hpp"
#include "control/wire/control_share_status.hpp"

namespace drivlet {

// The outcome of a connect.
enum class ControlResult { mounted, alreadyMounted, accepted };

// "mounted", "already_mounted" or "accepted".
std::string_view toString(ControlResult result);
std::optional<ControlResult> controlResultFromString(std::string_view text);

struct ControlResponse {
    std::int64_t schema = 1;
    bool ok = false;
    std::optional<ControlResult> result;
    std::optional<std::string> appVersion;
    std::optional<std::string> mountStatusError;
    std::optional<std::vector<ControlShareStatus>> shares;
    std::optional<ControlShareStatus> share;
    std::optional<ControlError> error;

    // The answer to a refused request: not ok, nothing but the error.
    static ControlResponse failure(ControlError error);

    friend bool operator==(const ControlResponse& a, const ControlResponse& b);
};

}  // namespace drivlet
