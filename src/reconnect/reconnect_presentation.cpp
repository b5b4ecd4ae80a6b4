/*
 * Turns a reconnection status into display text. The constructor finds which alternative the
 * status holds and fills in only the fields that apply, leaving the others at their defaults. For
 * a status that needs attention, the advice is chosen from the event's reason.
 */
#include "reconnect/reconnect_presentation.hpp"

#include "library/missing_password_advice.hpp"

namespace drivlet {

namespace {

// Reasons with a specific remedy return directly from the switch; the others fall out of it to the
// general sentence at the end.
std::string attentionDetail(ConnectionEventReason reason) {
    switch (reason) {
        case ConnectionEventReason::authentication:
            return "Check the saved account and password, then resume reconnection.";
        case ConnectionEventReason::credentialsUnavailable:
            return missingPasswordStep();
        case ConnectionEventReason::keychainLocked:
            return "Mount manually to prepare or unlock the saved password.";
        case ConnectionEventReason::authorizationRequired:
            // clang-format off
            return "Mount manually to prepare saved credentials or the mount folder. Background access also requires a provisioned build of Drivlet.";
            // clang-format on
        case ConnectionEventReason::mountStatusUnavailable:
            return "Refresh mount status before reconnecting.";
        case ConnectionEventReason::ambiguousMount:
            return "The mounted volume’s account could not be verified. Check it in the file "
                   "manager.";
        case ConnectionEventReason::configuration:
            return "Check the share settings and local reconnection state.";
        // Listed one by one instead of under a default, so that a compiler can warn when a new
        // reason is added without a choice here.
        case ConnectionEventReason::networkUnavailable:
        case ConnectionEventReason::serverUnavailable:
        case ConnectionEventReason::timedOut:
        case ConnectionEventReason::cancelled:
        case ConnectionEventReason::busy:
        case ConnectionEventReason::unknown:
            break;
    }
    return "Check this connection, then resume reconnection.";
}

}  // namespace

ReconnectPresentation::ReconnectPresentation(const ReconnectStatus& status) {
    const auto& value = status.value();
    if (const auto* waiting = std::get_if<ReconnectStatus::Waiting>(&value)) {
        title = "Waiting to reconnect";
        // The wall date is passed on unformatted; no other branch sets it.
        retryAt = waiting->retryAt;
    } else if (const auto* attention = std::get_if<ReconnectStatus::NeedsAttention>(&value)) {
        title = "Needs attention";
        detail = attentionDetail(attention->reason);
        // Resuming is offered here and for a paused share, the two states whose advice mentions
        // resuming.
        canResume = true;
    } else if (std::holds_alternative<ReconnectStatus::Off>(value)) {
        title = "Off";
    } else if (std::holds_alternative<ReconnectStatus::WaitingForNetwork>(value)) {
        title = "Waiting for network";
    } else if (std::holds_alternative<ReconnectStatus::Reconnecting>(value)) {
        title = "Reconnecting";
    } else if (std::holds_alternative<ReconnectStatus::Paused>(value)) {
        title = "Paused";
        detail = "Mount this share or resume reconnection when you are ready.";
        canResume = true;
    } else {
        // Whatever no branch above matched ends here, so a new status alternative needs its own
        // branch or it would read as connected.
        title = "Connected";
    }
}

}  // namespace drivlet
