/*
 * Builds a share's row menu from top to bottom as a flat list. A condition that fails either
 * leaves an item out or adds it disabled, and the destructive Delete item comes last, after the
 * separator.
 */
#include "ui/table/share_row_menu.hpp"

#include <variant>

#include "reconnect/reconnect_presentation.hpp"

namespace drivlet {

std::vector<ShareRowMenuItem> shareRowMenu(const ShareRowFacts& facts) {
    using A = ShareRowMenuAction;
    std::vector<ShareRowMenuItem> items;
    items.push_back({A::info, "Info…", true, false});
    if (facts.conflictMessage) items.push_back({A::showMountLocations, "Show Mount Locations…"});
    items.push_back({A::pingServer, "Ping Server", !(facts.ping && facts.ping->isRunning)});
    if (facts.reconnectStatus) {
        // Resume follows what the presentation of the status allows, pause only that the status is
        // not Paused. The two are tested separately, so one does not rule out the other.
        if (ReconnectPresentation(*facts.reconnectStatus).canResume)
            items.push_back({A::resumeReconnection, "Resume reconnection", !facts.busy});
        // An automatic attempt that owns the share can still be stopped by pausing.
        if (!std::holds_alternative<ReconnectStatus::Paused>(facts.reconnectStatus->value()))
            items.push_back(
                {A::pauseReconnection, "Pause reconnection",
                 !(facts.busy && facts.ownerKind != MountOperationKind::automaticMount)});
    }
    items.push_back({A::edit, "Edit…", !facts.busy});
    items.push_back({A::duplicate, "Duplicate…", !facts.busy});
    if (facts.operationError) items.push_back({A::showConnectionError, "Show Connection Error…"});
    items.push_back({A::separator, "", true});
    items.push_back({A::remove, "Delete…", !facts.busy, true});
    return items;
}

}  // namespace drivlet
