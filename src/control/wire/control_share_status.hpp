#pragma once
// One share as a status reply describes it.

#include <optional>
#include <string>

namespace drivlet {

struct ControlShareStatus {
    std::string id;  // the share identifier as UUID text
    std::string name;
    std::string server;
    std::string share;  // the SMB share name
    std::string state;  // a state word: "mounted", "connecting", "waiting", …
    bool mounted = false;
    std::optional<std::string> mountPath;
    bool autoReconnect = false;
    // When the next automatic attempt is due: seconds since 2001-01-01T00:00:00Z.
    std::optional<double> retryAt;
    std::optional<std::string> attentionReason;
    bool enabled = true;
    std::optional<std::string> lastError;

    friend bool operator==(const ControlShareStatus& a, const ControlShareStatus& b);
};

}  // namespace drivlet
