#pragma once
// Everything the application knows about one share at the moment its row is drawn, gathered
// from the app model in one place so that the row's words, colours and enabled controls can be
// decided from plain values.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "model/share_ping_state.hpp"
#include "reconnect/mount_operation_kind.hpp"
#include "reconnect/reconnect_status.hpp"

namespace drivlet {

class AppModel;
struct ShareGroup;

struct ShareRowFacts {
    // The share's matching mount records, and whether one of them sits at its own mount path.
    std::vector<MountRecord> matches;
    bool mountedHere = false;
    // An operation owns the share's key or an unmount barrier holds it.
    bool busy = false;
    // The kind of the key's owner; none when nothing owns it (also for a barrier alone).
    std::optional<MountOperationKind> ownerKind;
    // Mount status is unavailable.
    bool statusUnknown = false;
    bool needsPassword = false;
    // Mounts of the share's server, share and account at other paths.
    std::size_t elsewhere = 0;
    std::optional<std::string> conflictMessage;
    // Only for a share that reconnects automatically.
    std::optional<ReconnectStatus> reconnectStatus;
    std::optional<std::string> operationError;
    std::optional<SharePingState> ping;
    // Whether an unmount of this share alone may start now.
    bool canUnmount = false;
    // The share's 1-based mount position in the selected group, when it is a member.
    std::optional<std::size_t> groupPosition;

    bool mounted() const { return !matches.empty(); }
    // The busy flag of the row's controls: they need a known status and a free share.
    bool controlsBusy() const { return busy || statusUnknown; }

    friend bool operator==(const ShareRowFacts&, const ShareRowFacts&) = default;
};

// The facts of `share` in `model` now; `selectedGroup` is the group the window shows, if any.
ShareRowFacts gatherShareRowFacts(AppModel& model, const Share& share,
                                  const ShareGroup* selectedGroup = nullptr);

// Whether the share's key is held by an operation or an unmount barrier.
bool isShareBusy(AppModel& model, const Share& share);

}  // namespace drivlet
