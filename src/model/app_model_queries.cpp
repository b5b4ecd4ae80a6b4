// The small questions the window, the menu, the inspector and the update hooks ask about
// shares, and the pings and diagnostic records they start.

#include <algorithm>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "model/app_model.hpp"

namespace drivlet {

// The text is copied into goodNews_ before it is moved into the notice, because noticeIsGoodNews
// later compares the two.
void AppModel::tellGoodNews(std::string text) {
    goodNews_ = text;
    notice.set(std::move(text));
}

// No flag has to be cleared when another notice replaces the good news: the texts then differ and
// this turns false. A later notice with exactly the same text would still count as good news.
bool AppModel::noticeIsGoodNews() const {
    return goodNews_ && notice.value() == goodNews_;
}

bool AppModel::hasMountRecord(const Share& share) {
    return mountIndex()->hasMountRecord(share);
}

std::size_t AppModel::countSharesWithMounts() {
    return mountIndex()->countSharesWithMounts();
}

// Active work wins over existing mounts, so a mounted share with an operation under way shows the
// time machine badge, not the checkmark.
std::string AppModel::menuBarSymbolName() {
    if (!activeIdentities->empty()) return "externaldrive.badge.timemachine";
    if (countSharesWithMounts() > 0) return "externaldrive.fill.badge.checkmark";
    return "externaldrive";
}

// The result follows the order of memberIDs, and an id without an entry in sharePositions_ is
// skipped. The positions index library->shares directly, so both must change together.
std::vector<Share> AppModel::sharesInGroup(const ShareGroup& group) const {
    std::vector<Share> members;
    for (const Uuid& id : group.memberIDs) {
        const auto found = sharePositions_.find(id);
        if (found != sharePositions_.end()) members.push_back(library->shares[found->second]);
    }
    return members;
}

// Gives the size sharesInGroup would return, without copying the shares.
std::size_t AppModel::countSharesInGroup(const ShareGroup& group) const {
    return static_cast<std::size_t>(
        std::count_if(group.memberIDs.begin(), group.memberIDs.end(),
                      [this](const Uuid& id) { return sharePositions_.contains(id); }));
}

std::vector<MountRecord> AppModel::mountsElsewhere(const Share& share) const {
    const std::vector<MountRecord>& records = mountRecords.value();
    // The index is built on the first question and stores positions, not records, so it holds only
    // for the list it was built from. Once mountRecords changes, it must be dropped before the
    // next lookup.
    if (!recordsByServerAndShare_) {
        auto& byPlace = recordsByServerAndShare_.emplace();
        for (std::size_t i = 0; i < records.size(); ++i)
            byPlace[serverAndShareKey(records[i].server, records[i].shareName)].push_back(i);
    }
    const auto found =
        recordsByServerAndShare_->find(serverAndShareKey(share.server, share.shareName));
    if (found == recordsByServerAndShare_->end()) return {};
    const std::string expected = LibraryValidation::requestedPath(share);
    const std::string account = MountIdentity::foldedAccount(share.username);
    std::vector<MountRecord> elsewhere;
    for (const std::size_t position : found->second) {
        const MountRecord& record = records[position];
        // A mount under another account is not this share's. A record with a missing or empty
        // username cannot be ruled out, so it stays a candidate.
        if (record.username && !record.username->empty() &&
            !text::canonicallyEqual(MountIdentity::foldedAccount(*record.username), account))
            continue;
        if (!text::canonicallyEqual(record.path, expected)) elsewhere.push_back(record);
    }
    return elsewhere;
}

std::optional<std::string> AppModel::locationConflictMessage(const Share& share) const {
    // A failed refresh sets statusError but leaves the earlier records in place, so a conflict
    // drawn from them could be out of date.
    if (statusError->has_value()) return std::nullopt;
    const std::vector<MountRecord> elsewhere = mountsElsewhere(share);
    if (elsewhere.empty()) return std::nullopt;
    std::string paths;
    for (const MountRecord& record : elsewhere) {
        if (!paths.empty()) paths += ", ";
        paths += record.path;
    }
    return "This share is mounted at " + paths + ", while the selected location is " +
           LibraryValidation::requestedPath(share) + ". Existing mounts will stay connected.";
}

bool AppModel::canUnmount(const std::vector<Share>& shares) {
    if (shares.empty()) return false;
    for (const Share& share : shares) {
        const MountOperationKey key = operationKey(share);
        const auto kind = operationCoordinator->kind(key);
        // An automatic mount does not block unmounting, even when the key is barred. A barred key
        // with no operation does: the empty kind compares unequal to automaticMount. One blocked
        // share refuses the whole selection.
        if ((kind || operationCoordinator->isBarred(key)) &&
            kind != MountOperationKind::automaticMount)
            return false;
    }
    // One share is enough here, and autoReconnect counts even without a mount.
    for (const Share& share : shares) {
        if (share.autoReconnect || hasMountRecord(share)) return true;
    }
    return false;
}

bool AppModel::isSafeToInstallUpdate() const {
    if (isInstallingUpdate.value()) return false;
    if (isLoading.value()) return false;
    if (transactionInFlight) return false;
    if (editorOperationCount > 0) return false;
    if (!activeIdentities->empty()) return false;
    // runOperation adds an entry here and operationTask erases it when the operation ends, so an
    // unfinished pause or resume started that way also holds back the update.
    if (!operationTasks.empty()) return false;
    if (forceRequest->has_value()) return false;
    if (busyRequest->has_value()) return false;
    if (showForceConfirmation.value()) return false;
    if (mountFolderHelper && mountFolderHelper->isChanging.value()) return false;
    return true;
}

void AppModel::pingShare(const Share& share) {
    const auto found = sharePositions_.find(share.id);
    if (found == sharePositions_.end()) return;
    // A copy whose server was edited is not pinged: the result would describe another server.
    if (library->shares[found->second].server != share.server) return;
    sharePings->ping(share.id, share.server);
}

// A result is matched by server as well as id, so after a share's server is edited the old
// server's result is no longer shown for it.
std::optional<SharePingState> AppModel::pingState(const Share& share) const {
    const auto& states = sharePings->states();
    const auto found = states.find(share.id);
    if (found == states.end() || found->second.server != share.server) return std::nullopt;
    return found->second;
}

// Returns before the event is recorded, since the recording runs in a spawned task. Each call
// makes a fresh id, so repeated failures stay separate events.
void AppModel::recordDiagnosticFailure(const Uuid& shareID, ConnectionEventReason reason) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = shareID;
    event.date = clock->now().wall;
    event.source = ConnectionEvent::Source::diagnostic;
    event.kind = ConnectionEvent::Kind::diagnosticFailed;
    event.reason = reason;
    startRecordingConnectionEvent(std::move(event));
}

}  // namespace drivlet
