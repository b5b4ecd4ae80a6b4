#pragma once
// The busy-share flow of the main window. An unmount that left volumes in use publishes one
// request as both the force-unmount request and the busy-share request; the busy-share sheet
// shows it and offers to look at the apps holding the share (and come back), to retry, to keep
// the share mounted or to go on to the force-unmount confirmation.
//
// Every sheet action only records what should follow and closes the sheet by clearing the busy
// request; the follow-up runs in busySheetDismissed, once the sheet is gone, so that the next
// presentation never overlaps it. The request stays held (its leases kept) until every way out
// of the flow releases it, except the force unmount, which takes it over.

#include <optional>
#include <string>
#include <vector>

#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "model/force_unmount_request.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::ui {

// The one library share mounted at its own place on the record's volume; none when no share or
// several qualify, and always none for a record without a user name.
std::optional<Share> busyRecordShare(const MountRecord& record, const std::vector<Share>& shares);
// busyRecordShare of the request's records in order: the first that yields a share.
std::optional<Share> firstBusyShare(const ForceUnmountRequest& request,
                                    const std::vector<Share>& shares);
// Every share with a record of the request at its own place, in library order, each once.
std::vector<Share> busyRetryShares(const ForceUnmountRequest& request,
                                   const std::vector<Share>& shares);

// What the busy-share sheet shows for a request.
struct BusySheetContent {
    std::vector<std::string> paths;  // one line per record, in order
    // The share "Show Apps…" inspects; the button is disabled without one.
    std::optional<Share> appsShare;

    static BusySheetContent make(const ForceUnmountRequest& request,
                                 const std::vector<Share>& shares);
};

// The sheet's buttons.
void showBusyApps(MainViewState& state, PresentationModel& model,
                  const std::optional<Share>& share);
void retryBusyUnmount(MainViewState& state, PresentationModel& model,
                      const ForceUnmountRequest& request);
void keepBusyMounted(PresentationModel& model);
void askForceUnmount(MainViewState& state, PresentationModel& model);

// Runs whenever the busy-share sheet has closed, whatever closed it.
void busySheetDismissed(MainViewState& state, PresentationModel& model);
// Runs whenever the inspector sheet has closed.
void inspectorDismissed(MainViewState& state, PresentationModel& model);

}  // namespace drivlet::ui
