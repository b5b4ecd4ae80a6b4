/*
 * Answers three questions for the control protocol without keeping state: which saved share a
 * request means, which single word describes a share, and how a failure reason is spelled. A
 * failed lookup is returned as a ControlError value.
 */
#include "control/server/control_support.hpp"

#include <optional>
#include <variant>

#include "base/text.hpp"
#include "base/uuid.hpp"

namespace drivlet {

std::variant<Share, ControlError> resolveControlShare(std::string_view target,
                                                      const std::vector<Share>& shares) {
    const std::string trimmed = text::trimmed(target);
    // A target that parses as an identifier but belongs to no share falls through to the name
    // search, so a share whose name looks like an identifier can still be found.
    if (const std::optional<Uuid> id = Uuid::parse(trimmed)) {
        for (const Share& share : shares) {
            if (share.id == *id) return share;
        }
    }
    // Pointers into shares avoid copying each match; only a single hit is copied out.
    std::vector<const Share*> matches;
    for (const Share& share : shares) {
        if (text::equalsIgnoringCase(share.name, trimmed)) matches.push_back(&share);
    }
    if (matches.empty()) {
        return ControlError(ControlErrorCode::shareNotFound,
                            "No saved share matches “" + trimmed + "”.");
    }
    if (matches.size() == 1) return *matches.front();
    std::vector<std::string> candidates;
    for (const Share* share : matches) candidates.push_back(share->id.text());
    return ControlError(ControlErrorCode::shareAmbiguous,
                        "More than one saved share is named “" + trimmed + "”. Use a share ID.",
                        std::nullopt, std::move(candidates));
}

std::string controlStateWord(bool busy, const std::optional<ReconnectStatus>& status,
                             bool mounted) {
    // An operation in progress outranks both the reconnection status and the mount table.
    if (busy) return "connecting";
    if (status) {
        const ReconnectStatus::Value& value = status->value();
        if (std::holds_alternative<ReconnectStatus::Waiting>(value)) return "waiting";
        if (std::holds_alternative<ReconnectStatus::NeedsAttention>(value)) {
            return "needs_attention";
        }
        if (std::holds_alternative<ReconnectStatus::WaitingForNetwork>(value)) {
            return "waiting_for_network";
        }
        if (std::holds_alternative<ReconnectStatus::Reconnecting>(value)) return "reconnecting";
        if (std::holds_alternative<ReconnectStatus::Paused>(value)) return "paused";
    }
    // Off, mounted and no status at all: the mount table decides.
    return mounted ? "mounted" : "unmounted";
}

std::string snakeCaseName(ConnectionEventReason reason) {
    std::string name;
    for (const char c : toString(reason)) {
        // Only ASCII capitals change, and a capital in first place would give a leading
        // underscore.
        if (c >= 'A' && c <= 'Z') {
            name += '_';
            name += static_cast<char>(c - 'A' + 'a');
        } else {
            name += c;
        }
    }
    return name;
}

}  // namespace drivlet
