#pragma once
// The error half of the control protocol: the codes a refused or failed request carries, the
// command-line exit status of each, and the error record itself, which also travels as an
// exception inside the application.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace drivlet {

enum class ControlErrorCode {
    mountFailed,
    usage,
    badRequest,
    shareNotFound,
    shareAmbiguous,
    appUnavailable,
    timeout,
    updateInstalling,
};

// The wire value ("mount_failed", …).
std::string_view toString(ControlErrorCode code);
// None for a text that is not one of the wire values.
std::optional<ControlErrorCode> controlErrorCodeFromString(std::string_view text);

// The status the command-line tool exits with for the code.
int exitCode(ControlErrorCode code);

class ControlError : public Error {
  public:
    ControlError(ControlErrorCode code, std::string message,
                 std::optional<std::string> reason = std::nullopt,
                 std::optional<std::vector<std::string>> candidates = std::nullopt);

    ControlErrorCode code() const { return code_; }
    // The text shown to the user; the same as description().
    const std::string& message() const { return description(); }
    // The snake-case name of the connection event reason behind a failure.
    const std::optional<std::string>& reason() const { return reason_; }
    // Identifiers of the shares an ambiguous name matched.
    const std::optional<std::vector<std::string>>& candidates() const { return candidates_; }

    friend bool operator==(const ControlError& a, const ControlError& b);

  private:
    ControlErrorCode code_;
    std::optional<std::string> reason_;
    std::optional<std::vector<std::string>> candidates_;
};

}  // namespace drivlet
