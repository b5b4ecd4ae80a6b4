#pragma once
// The answer of a connection test; a failure is an outcome, never an error.

#include <optional>
#include <string>

namespace drivlet {

struct ConnectionTestResult {
    enum class Outcome { connected, shareNotFound, failed };

    Outcome outcome = Outcome::failed;
    std::string message;
    std::optional<std::string> recoveryPath;

    friend bool operator==(const ConnectionTestResult& a, const ConnectionTestResult& b);
};

std::string_view toString(ConnectionTestResult::Outcome outcome);

}  // namespace drivlet
