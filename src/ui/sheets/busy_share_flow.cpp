/*
 * Works out which library shares a busy unmount request concerns and carries the window from the
 * busy sheet to what follows. Button handlers leave pending values in the view state,
 * busySheetDismissed consumes them, and inspectorDismissed may bring the sheet back from the force
 * request still held in the model.
 */
#include "ui/sheets/busy_share_flow.hpp"

#include <algorithm>

#include "library/mount_identity.hpp"

namespace drivlet::ui {

std::optional<Share> busyRecordShare(const MountRecord& record, const std::vector<Share>& shares) {
    // Without a user name the record cannot say which account mounted the volume.
    if (!record.username || record.username->empty()) return std::nullopt;
    std::optional<Share> found;
    for (const Share& share : shares) {
        if (!MountIdentity::matchesAtExpectedPath(record, share)) continue;
        // Two shares claiming one volume cannot tell whose it is.
        if (found) return std::nullopt;
        found = share;
    }
    return found;
}

// An ambiguous record is skipped and does not end the search: if the first record matches two
// shares and the second matches one, the second record's share is returned.
std::optional<Share> firstBusyShare(const ForceUnmountRequest& request,
                                    const std::vector<Share>& shares) {
    for (const MountRecord& record : request.records) {
        if (auto share = busyRecordShare(record, shares)) return share;
    }
    return std::nullopt;
}

// Looser than busyRecordShare: when two shares claim one record, both are retried, and a missing
// user name is not ruled out here. Looping over shares outside and records inside keeps a share
// matched by two records from being added twice.
std::vector<Share> busyRetryShares(const ForceUnmountRequest& request,
                                   const std::vector<Share>& shares) {
    std::vector<Share> retry;
    for (const Share& share : shares) {
        const bool claims = std::any_of(
            request.records.begin(), request.records.end(), [&](const MountRecord& record) {
                return MountIdentity::matchesAtExpectedPath(record, share);
            });
        if (claims) retry.push_back(share);
    }
    return retry;
}

BusySheetContent BusySheetContent::make(const ForceUnmountRequest& request,
                                        const std::vector<Share>& shares) {
    BusySheetContent content;
    for (const MountRecord& record : request.records) content.paths.push_back(record.path);
    content.appsShare = firstBusyShare(request, shares);
    return content;
}

void showBusyApps(MainViewState& state, PresentationModel& model,
                  const std::optional<Share>& share) {
    // Without a share nothing changes and the sheet stays open.
    if (!share) return;
    // The force request stays held for the way back from the inspector.
    model.setBusyRequest(std::nullopt);
    state.returnToBusyAfterInspector.set(true);
    state.pendingBusyInspector.set(InspectorSelection{share->id, InspectorSection::apps});
}

void retryBusyUnmount(MainViewState& state, PresentationModel& model,
                      const ForceUnmountRequest& request) {
    // Matched against the library as it is now and stored before the sheet is told to close. An
    // empty list still counts as a pending retry, so the dismissal then releases the force request
    // too.
    state.pendingBusyRetry.set(busyRetryShares(request, model.input().library().shares));
    model.setBusyRequest(std::nullopt);
}

// Leaves nothing pending, so the dismissal that follows has no next step to start.
void keepBusyMounted(PresentationModel& model) {
    model.setBusyRequest(std::nullopt);
    model.setForceRequest(std::nullopt);
}

void askForceUnmount(MainViewState& state, PresentationModel& model) {
    state.pendingForceConfirmation.set(true);
    model.setBusyRequest(std::nullopt);
}

void busySheetDismissed(MainViewState& state, PresentationModel& model) {
    if (const auto pending = state.pendingBusyInspector.value()) {
        state.inspector.set(pending);
        state.pendingBusyInspector.set(std::nullopt);
    }
    if (state.pendingForceConfirmation.value()) {
        model.setShowForceConfirmation(true);
        state.pendingForceConfirmation.set(false);
    }
    // The list is copied out before its slot is cleared. The force request goes before the unmount
    // starts, because releasing it gives up the leases it holds.
    if (auto retry = state.pendingBusyRetry.value()) {
        state.pendingBusyRetry.set(std::nullopt);
        model.setForceRequest(std::nullopt);
        model.unmountShares(std::move(*retry));
        return;
    }
    // The request waits for the inspector's return or for the confirmation.
    if (state.returnToBusyAfterInspector.value() || model.showForceConfirmation()) return;
    // Reached when the sheet closed with no follow-up chosen, so nothing will need the request any
    // more.
    model.setForceRequest(std::nullopt);
}

void inspectorDismissed(MainViewState& state, PresentationModel& model) {
    if (state.returnToBusyAfterInspector.value() && model.forceRequest()) {
        // The same request, so the sheet comes back with the same identity.
        model.setBusyRequest(model.forceRequest());
    }
    // Reset even when the sheet does not return; otherwise a later inspector, opened from
    // elsewhere, could bring up the busy sheet on closing.
    state.returnToBusyAfterInspector.set(false);
}

}  // namespace drivlet::ui
