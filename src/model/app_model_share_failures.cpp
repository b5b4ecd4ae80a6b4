// A share's failure text and reason with what the failure was about, the rule that lets it go
// with its cause, and the notice that tells of one share.

#include <utility>
#include <vector>

#include "base/error.hpp"
#include "library/mount_identity.hpp"
#include "model/app_model.hpp"

namespace drivlet {

void AppModel::setMountFailure(const Uuid& shareID, std::string text, ConnectionEventReason reason,
                               bool inFolderPreparation) {
    FailureCause cause;
    // A failure that reports mounts already there (another location, an ambiguous or foreign
    // volume) is about the mounts of the share's server and share name as the model sees them.
    const bool aboutMounts = reason == ConnectionEventReason::ambiguousMount ||
                             reason == ConnectionEventReason::configuration;
    if (const std::optional<Share> share = libraryShare(shareID); share && aboutMounts) {
        const std::string place = serverAndShareKey(share->server, share->shareName);
        for (const MountRecord& record : mountRecords.value()) {
            if (serverAndShareKey(record.server, record.shareName) == place)
                cause.mountsAbout.insert(removalKey(record));
        }
    }
    failureCauses_.insert_or_assign(shareID, std::move(cause));
    auto errors = operationErrors.value();
    errors[shareID] = std::move(text);
    operationFailureReasons[shareID] = reason;
    if (inFolderPreparation)
        folderPreparationFailures.insert(shareID);
    else
        folderPreparationFailures.erase(shareID);
    operationErrors.set(std::move(errors));
}

void AppModel::setUnmountError(const Uuid& shareID, std::string text) {
    failureCauses_.insert_or_assign(shareID, FailureCause{FailureCause::Operation::unmount, {}});
    auto errors = operationErrors.value();
    errors.insert_or_assign(shareID, std::move(text));
    operationErrors.set(std::move(errors));
    operationFailureReasons.erase(shareID);
}

void AppModel::forgetShareFailure(const Uuid& id) {
    failureCauses_.erase(id);
    operationFailureReasons.erase(id);
    folderPreparationFailures.erase(id);
    if (operationErrors->contains(id)) {
        auto errors = operationErrors.value();
        errors.erase(id);
        operationErrors.set(std::move(errors));
    }
}

void AppModel::forgetOutlivedFailures() {
    if (operationErrors->empty() && failureCauses_.empty()) return;
    std::set<std::string> mountKeys;
    for (const MountRecord& record : mountRecords.value()) mountKeys.insert(removalKey(record));
    std::vector<Uuid> outlived;
    const auto weigh = [&](const Uuid& id, const FailureCause& cause) {
        FailedShareNow now;
        if (const std::optional<Share> share = libraryShare(id)) {
            now.inLibrary = true;
            const std::vector<MountRecord> records = mountIndex()->records(*share);
            now.anyMount = !records.empty();
            // Only where it belongs: a mount elsewhere may be the very one the failure reports.
            now.confirmedMount = records.size() == 1 &&
                                 MountIdentity::matchesAtExpectedPath(records.front(), *share);
        }
        if (failureOutlived(cause, now, mountKeys)) outlived.push_back(id);
    };
    for (const auto& [id, cause] : failureCauses_) weigh(id, cause);
    // A text written without its cause goes only with its share.
    for (const auto& [id, text] : operationErrors.value()) {
        if (!failureCauses_.contains(id) && !libraryShare(id)) outlived.push_back(id);
    }
    for (const Uuid& id : outlived) forgetShareFailure(id);
}

void AppModel::automaticAttemptsFailed(const std::map<Uuid, std::string>& failures) {
    // A share that reconnection tried again and that failed otherwise than its own failure
    // says: its last result is that failure, not the older one of a mount a person (or a
    // control connect) started. An entry that did not change is no new attempt.
    const std::map<Uuid, std::string>& before = reconnection->lastFailures.value();
    std::vector<Uuid> retried;
    for (const auto& [id, text] : failures) {
        const auto found = before.find(id);
        if (found != before.end() && found->second == text) continue;
        const auto cause = failureCauses_.find(id);
        if (cause == failureCauses_.end() ||
            cause->second.operation != FailureCause::Operation::mount)
            continue;
        const auto shown = operationErrors->find(id);
        if (shown != operationErrors->end() && shown->second != text) retried.push_back(id);
    }
    for (const Uuid& id : retried) forgetShareFailure(id);
}

// --- The notice about one share ----------------------------------------------------------------

void AppModel::showMountLocations(const Share& share) {
    showShareNotice(ShareNotice{share.id, ShareNotice::Kind::mountLocations, {}});
}

void AppModel::showConnectionError(const Share& share) {
    showShareNotice(ShareNotice{share.id, ShareNotice::Kind::connectionError, {}});
}

void AppModel::showShareNotice(ShareNotice shown) {
    const std::optional<std::string> text = shareNoticeText(shown);
    if (!text) return;
    shown.text = *text;
    shareNotice_ = std::move(shown);
    notice.set(*text);
}

std::optional<std::string> AppModel::shareNoticeText(const ShareNotice& shown) {
    const std::optional<Share> share = libraryShare(shown.share);
    if (!share) return std::nullopt;
    std::optional<std::string> message;
    switch (shown.kind) {
        case ShareNotice::Kind::mountLocations:
            message = locationConflictMessage(*share);
            break;
        case ShareNotice::Kind::connectionError:
            if (const auto found = operationErrors->find(share->id);
                found != operationErrors->end())
                message = found->second;
            break;
    }
    if (!message) return std::nullopt;
    // The banner names the share it tells of.
    return share->name + ": " + *message;
}

void AppModel::reviewShareNotice() {
    if (!shareNotice_) return;
    // The user dismissed it or another notice took its place: it is no longer ours to follow.
    if (notice.value() != shareNotice_->text) {
        shareNotice_.reset();
        return;
    }
    // While the mount table cannot be read, the mounts it tells of are not known to be gone.
    if (shareNotice_->kind == ShareNotice::Kind::mountLocations && statusError->has_value()) return;
    const std::optional<std::string> text = shareNoticeText(*shareNotice_);
    if (text == shareNotice_->text) return;
    if (!text) {
        shareNotice_.reset();
        notice.set(std::nullopt);
        return;
    }
    shareNotice_->text = *text;
    notice.set(*text);
}

}  // namespace drivlet
