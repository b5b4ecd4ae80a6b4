#pragma once
// A share that is not mounted and has a recorded failure: of an operation the user started, or
// else of its last automatic reconnection attempt. The main window gathers the issues in library
// order, summarises them in one banner text, and hides the ones the user dismissed until their
// message changes (the key holds the message).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_mount_index.hpp"

namespace drivlet::ui {

struct ConnectionIssue {
    Uuid id;  // the share's; also the issue's identity
    std::string shareName;
    std::string message;  // never empty

    // The share's upper-case identifier, "|", then the message.
    std::string key() const;

    // One issue per share, in the given order, for the shares that `mounts` finds no record for
    // and that have a non-empty message; an operation error wins over a last failure (an empty
    // operation error hides the last failure).
    static std::vector<ConnectionIssue> issues(const std::vector<Share>& shares,
                                               const std::map<Uuid, std::string>& operationErrors,
                                               const std::map<Uuid, std::string>& lastFailures,
                                               const ShareMountIndex& mounts);
    // The banner text; none for no issues.
    static std::optional<std::string> summary(const std::vector<ConnectionIssue>& issues);

    friend bool operator==(const ConnectionIssue&, const ConnectionIssue&) = default;
};

}  // namespace drivlet::ui
