/*
 * Joins two maps of errors with the list of shares, then turns the resulting issues into banner
 * text. The walk goes over the shares, not the maps, so an error whose share is not in the list is
 * dropped.
 */
#include "ui/main/connection_issue.hpp"

namespace drivlet::ui {

std::string ConnectionIssue::key() const {
    return id.text() + "|" + message;
}

std::vector<ConnectionIssue> ConnectionIssue::issues(
    const std::vector<Share>& shares, const std::map<Uuid, std::string>& operationErrors,
    const std::map<Uuid, std::string>& lastFailures, const ShareMountIndex& mounts) {
    std::vector<ConnectionIssue> found;
    if (operationErrors.empty() && lastFailures.empty()) return found;
    for (const Share& share : shares) {
        // Points into the caller's maps; the text is copied only when an issue is made of it.
        const std::string* message = nullptr;
        if (const auto error = operationErrors.find(share.id); error != operationErrors.end())
            message = &error->second;
        else if (const auto failure = lastFailures.find(share.id); failure != lastFailures.end())
            message = &failure->second;
        if (!message || message->empty()) continue;
        if (mounts.hasMountRecord(share)) continue;
        found.push_back(ConnectionIssue{share.id, share.name, *message});
    }
    return found;
}

std::optional<std::string> ConnectionIssue::summary(const std::vector<ConnectionIssue>& issues) {
    if (issues.empty()) return std::nullopt;
    if (issues.size() == 1)
        return "Connection issue · " + issues.front().shareName + ": " + issues.front().message;
    // Failures "timeout" on A and "refused" on B give three lines: "Connection issues on 2
    // shares.", "A: timeout" and "B: refused".
    std::string text = "Connection issues on " + std::to_string(issues.size()) + " shares.";
    for (const auto& issue : issues) text += "\n" + issue.shareName + ": " + issue.message;
    return text;
}

}  // namespace drivlet::ui
