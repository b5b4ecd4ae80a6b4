/*
 * Gathers one share's mount, operation, reconnect, error and group state from the app model into a
 * plain value. Nothing is cached, so each call reflects the model at that moment.
 */
#include "ui/table/share_row_facts.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/share_group.hpp"
#include "model/app_model.hpp"

namespace drivlet {

bool isShareBusy(AppModel& model, const Share& share) {
    return model.operationCoordinator->isBusy(model.operationKey(share));
}

ShareRowFacts gatherShareRowFacts(AppModel& model, const Share& share,
                                  const ShareGroup* selectedGroup) {
    ShareRowFacts facts;
    facts.matches = model.mountIndex()->records(share);
    // Matches at other paths alone leave mountedHere false although mounted() is true. The path is
    // worked out only when there is something to compare.
    if (!facts.matches.empty()) {
        const std::string path = LibraryValidation::requestedPath(share);
        facts.mountedHere = std::any_of(
            facts.matches.begin(), facts.matches.end(),
            [&](const MountRecord& record) { return text::canonicallyEqual(record.path, path); });
    }
    // One key serves both questions, so busy and ownerKind refer to the same operation slot.
    const MountOperationKey key = model.operationKey(share);
    facts.busy = model.operationCoordinator->isBusy(key);
    facts.ownerKind = model.operationCoordinator->kind(key);
    facts.statusUnknown = model.statusError->has_value();
    facts.needsPassword = model.needsPassword(share);
    facts.elsewhere = model.mountsElsewhere(share).size();
    facts.conflictMessage = model.locationConflictMessage(share);
    // A status left over for a share that no longer reconnects automatically is not reported.
    if (share.autoReconnect) {
        const auto& statuses = model.reconnection->statuses.value();
        if (const auto found = statuses.find(share.id); found != statuses.end())
            facts.reconnectStatus = found->second;
    }
    if (const auto found = model.operationErrors->find(share.id);
        found != model.operationErrors->end())
        facts.operationError = found->second;
    facts.ping = model.pingState(share);
    facts.canUnmount = model.canUnmount({share});
    // The third member is found at index 2 and gets position 3; a share outside the group keeps
    // none.
    if (selectedGroup) {
        const auto& members = selectedGroup->memberIDs;
        const auto found = std::find(members.begin(), members.end(), share.id);
        if (found != members.end())
            facts.groupPosition = static_cast<std::size_t>(found - members.begin()) + 1;
    }
    return facts;
}

}  // namespace drivlet
