// The one road from a person's or a control client's request to connect saved shares to mounted
// volumes: the leases are taken at once in the caller's turn, then a run resumes reconnection of
// the shares, checks each one, prepares their mount folders and mounts them one after the other
// in the order given, reporting every failure per share. Automatic reconnection mounts through
// its own attempts; the leases keep the two apart.

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "library/missing_password_advice.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_identity.hpp"
#include "model/app_model.hpp"
#include "model/operation_failure.hpp"
#include "reconnect/mount_operation_kind.hpp"
#include "reconnect/reconnect_input.hpp"

namespace drivlet {

namespace {

// Splits a mount request into a part that does not wait and a part that does. prepareMounts takes
// a lease per share and drops the shares it cannot get; performMountsTask then owns those leases
// and narrows the list by a check of each share, the preparation of folders and a last look just
// before the mount. Each stage that waits locks the model anew and stops if it is gone. Failures
// meet in setMountFailure, which writes the error text, its reason and the folder mark that the
// rest of the model reads.
const std::string kUpdateInstalling = "An app update is being installed.";
const std::string kAmbiguousMount =
    "The mounted volume’s account cannot be verified. Check it in the file manager.";
// clang-format off
const std::string kUnconfirmedMount = "The connection did not confirm the requested server, account and mount location. Refresh status and check the selected path.";
// clang-format on

void releaseLeases(MountOperationCoordinator& coordinator,
                   const std::vector<PreparedMount>& prepared) {
    for (const PreparedMount& entry : prepared) coordinator.release(entry.lease);
}

// Hands a run's leases back when the run ends, whichever way it ends. Holds the coordinator
// itself, so that the leases go back even when the run's frame is destroyed after the model.
class MountLeaseRelease {
  public:
    MountLeaseRelease(std::shared_ptr<MountOperationCoordinator> coordinator,
                      std::vector<PreparedMount> prepared)
        : coordinator_(std::move(coordinator)), prepared_(std::move(prepared)) {}
    ~MountLeaseRelease() { releaseLeases(*coordinator_, prepared_); }
    // Copying is ruled out because a second object would hand the same leases back twice.
    MountLeaseRelease(const MountLeaseRelease&) = delete;
    MountLeaseRelease& operator=(const MountLeaseRelease&) = delete;

  private:
    std::shared_ptr<MountOperationCoordinator> coordinator_;
    std::vector<PreparedMount> prepared_;
};

// A failure's text as the share's error line shows it (a MountFailure's is its message).
std::string failureText(const std::exception_ptr& error) {
    return describeError(error);
}

// The mount service blocks, so its calls run on a worker; the task's stop token reaches them.
Task<> prepareFoldersOffMain(std::shared_ptr<MountServing> mounts, std::vector<Share> shares,
                             MountInteraction interaction) {
    // The service and the shares are moved into the lambda, so the worker refers to nothing the
    // caller owns.
    auto preparing = offload([mounts = std::move(mounts), shares = std::move(shares),
                              interaction](std::stop_token stop) {
        // A manual request uses the overload without an interaction argument; any other kind is
        // passed on to the service.
        if (interaction == MountInteraction::manual) {
            mounts->prepareDirectories(shares, stop);
        } else {
            mounts->prepareDirectories(shares, interaction, stop);
        }
    });
    co_await preparing;
}

// Chooses the overload as the folder preparation does. The returned record is what the service
// says it mounted, and mountPass still compares it with the share.
Task<MountRecord> mountOffMain(std::shared_ptr<MountServing> mounts, Share share,
                               MountInteraction interaction) {
    auto mounting = offload(
        [mounts = std::move(mounts), share = std::move(share), interaction](std::stop_token stop) {
            if (interaction == MountInteraction::manual) return mounts->mount(share, stop);
            return mounts->mount(share, interaction, stop);
        });
    co_return co_await mounting;
}

}  // namespace

// Does its work without a wait, so the lease is held before another request gets its turn. The two
// refusals differ: a share that may not be mounted gets an error text, while a lease that is
// already taken gives an empty result and leaves the share's error as it was.
std::optional<PreparedMount> AppModel::prepareMount(const Share& share) {
    if (!canMountShare(share)) {
        setMountFailure(share.id, kUpdateInstalling, ConnectionEventReason::configuration);
        return std::nullopt;
    }
    std::optional<MountOperationLease> lease =
        operationCoordinator->acquire({operationKey(share)}, MountOperationKind::manualMount);
    if (!lease) return std::nullopt;
    // The old error is cleared only once the lease is held, so a refused request does not wipe the
    // text of another operation.
    if (operationErrors->contains(share.id)) {
        auto errors = operationErrors.value();
        errors.erase(share.id);
        operationErrors.set(std::move(errors));
    }
    operationFailureReasons.erase(share.id);
    // The run works on this copy of the share, even if the library changes before its turn comes.
    return PreparedMount{share, std::move(*lease)};
}

// Keeps the given order and leaves out the refused shares: A, B, C with B busy gives A, C. The
// result can be empty, and then a run ends at once.
std::vector<PreparedMount> AppModel::prepareMounts(const std::vector<Share>& shares) {
    std::vector<PreparedMount> prepared;
    for (const Share& share : shares) {
        if (auto entry = prepareMount(share)) prepared.push_back(std::move(*entry));
    }
    return prepared;
}

Task<> AppModel::performManualMounts(std::vector<PreparedMount> prepared) {
    return performMounts(std::move(prepared), MountInteraction::manual);
}

Task<> AppModel::performAutomaticMounts(std::vector<PreparedMount> prepared) {
    return performMounts(std::move(prepared), MountInteraction::automatic);
}

Task<> AppModel::performMounts(std::vector<PreparedMount> prepared, MountInteraction interaction) {
    return performMountsTask(weak_from_this(), std::move(prepared), interaction);
}

// Hands leases back outside a run. A run that has started returns its own through
// MountLeaseRelease.
void AppModel::releaseMountLeases(const std::vector<PreparedMount>& prepared) {
    releaseLeases(*operationCoordinator, prepared);
}

// Judges from the mount index as it stands, so the list must be refreshed first. An ambiguous
// mount and a missing password leave an error and an event; a share that may not be mounted or is
// mounted already is passed over without either.
bool AppModel::shouldAttemptMount(const Share& share) {
    if (!canMountShare(share)) return false;
    const std::vector<MountRecord> records = mountIndex()->records(share);
    // A single record that names its account means mounted. A single record without one, or two
    // and more records of any kind, cannot be assigned to the share with certainty and block the
    // mount.
    if (records.size() >= 2 ||
        (records.size() == 1 && (!records[0].username || records[0].username->empty()))) {
        setMountFailure(share.id, kAmbiguousMount, ConnectionEventReason::ambiguousMount);
        recordMountEvent(share.id, ConnectionEvent::Kind::mountFailed,
                         ConnectionEventReason::ambiguousMount);
        return false;
    }
    if (records.size() == 1) return false;  // already mounted
    // The keyring that could not say at start which shares have a saved password is asked
    // again by the first mount that needs one; the mount itself reads the password as usual.
    if (savedPasswordsUnchecked && share.connectAs != ShareConnectAs::guest &&
        !passwordIDs->contains(share.id))
        askAgainForSavedPasswords();
    if (needsPassword(share)) {
        setMountFailure(share.id, missingPasswordLine(),
                        ConnectionEventReason::credentialsUnavailable);
        recordMountEvent(share.id, ConnectionEvent::Kind::mountFailed,
                         ConnectionEventReason::credentialsUnavailable);
        return false;
    }
    return true;
}

// The returned task holds the mount service and not the model, so callers can drop their strong
// pointer before they wait.
Task<> AppModel::requestMountFolders(std::vector<Share> shares, MountInteraction interaction) {
    return prepareFoldersOffMain(mounts, std::move(shares), interaction);
}

Task<MountRecord> AppModel::requestMount(Share share, MountInteraction interaction) {
    return mountOffMain(mounts, std::move(share), interaction);
}

// Replaces whatever failure the share had. The folder mark follows the latest failure: one from
// another stage removes the mark an earlier folder failure had set.
void AppModel::setMountFailure(const Uuid& shareID, std::string text, ConnectionEventReason reason,
                               bool inFolderPreparation) {
    auto errors = operationErrors.value();
    errors[shareID] = std::move(text);
    operationFailureReasons[shareID] = reason;
    if (inFolderPreparation)
        folderPreparationFailures.insert(shareID);
    else
        folderPreparationFailures.erase(shareID);
    // Published last, so that whoever reacts to the new text finds the reason and the folder mark
    // already in place.
    operationErrors.set(std::move(errors));
}

void AppModel::recordMountEvent(const Uuid& shareID, ConnectionEvent::Kind kind,
                                std::optional<ConnectionEventReason> reason,
                                std::optional<double> duration, const std::exception_ptr& error) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = shareID;
    event.date = clock->now().wall;
    // Control-interface mounts are a person's request too.
    event.source = ConnectionEvent::Source::manual;
    event.kind = kind;
    event.reason = reason;
    event.duration = duration;
    // The rethrow serves only to reach the fields of a MountFailure. Without an error nothing is
    // thrown, and another type is swallowed, which leaves those three fields at their defaults.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MountFailure& failure) {
        event.status = failure.smbStatus();
        event.posixErrno = failure.posixErrno();
        event.commandOutput = failure.commandOutput();
    } catch (...) {
    }
    startRecordingConnectionEvent(std::move(event));
}

// The list shrinks from stage to stage but keeps its order. A share that fails does not hold up
// the others, while a cancellation, a refresh that yields false or a model that is gone ends the
// run.
Task<> AppModel::performMountsTask(Weak weak, std::vector<PreparedMount> prepared,
                                   MountInteraction interaction) {
    // An empty list has no leases to return, so leaving before the guard exists is harmless.
    if (prepared.empty()) co_return;
    std::shared_ptr<ReconnectionController> reconnection;
    std::shared_ptr<MountOperationCoordinator> coordinator;
    {
        auto self = weak.lock();
        if (!self) co_return;
        reconnection = self->reconnection;
        coordinator = self->operationCoordinator;
    }
    // Every return below, and a frame destroyed while suspended, releases the leases here.
    const MountLeaseRelease leaseRelease(coordinator, prepared);

    std::vector<Share> shares;
    shares.reserve(prepared.size());
    for (const PreparedMount& entry : prepared) shares.push_back(entry.share);

    std::exception_ptr resumeFailure;
    try {
        auto resuming = reconnection->resume(shares);
        co_await resuming;
    } catch (...) {
        resumeFailure = std::current_exception();
    }
    if (resumeFailure) {
        auto self = weak.lock();
        if (!self) co_return;
        const std::string text = describeError(resumeFailure);
        // A manual run shows one notice for the whole request. Any other run puts the text on each
        // of its shares, because none of them was tried.
        if (interaction == MountInteraction::manual) {
            self->notice.set(text);
        } else {
            for (const Share& share : shares) {
                self->setMountFailure(share.id, text, ConnectionEventReason::configuration);
            }
        }
        co_return;
    }

    {
        auto self = weak.lock();
        if (!self) co_return;
        // The refresh is created while the model is locked, and the pointer is dropped before the
        // wait, so that waiting does not keep the model alive. The other waits on a model's own
        // task below follow the same pattern.
        auto refreshing = self->refreshMountStatus(true);
        self.reset();
        if (!co_await refreshing) co_return;
    }

    std::vector<Share> candidates;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // All shares are judged in one turn on the list just refreshed. mountPass looks again
        // later, since the mounts before it take time.
        for (const Share& share : shares) {
            if (self->shouldAttemptMount(share)) candidates.push_back(share);
        }
    }
    if (candidates.empty()) co_return;

    auto preparing = prepareMountFoldersStep(weak, candidates, interaction);
    // No value means the run is off, because it was cancelled or the model is gone. An empty set
    // means that no share has to be left out.
    const std::optional<std::set<Uuid>> skipped = co_await preparing;
    if (!skipped) co_return;

    // A share is mounted only after the previous one finished, so a group mounts strictly in
    // its member order.
    for (const Share& share : candidates) {
        if (skipped->contains(share.id)) continue;
        auto pass = mountPass(weak, share, interaction);
        if (!co_await pass) co_return;
    }
}

// Tries all folders in one call and goes through the shares singly only if that fails, to find out
// which of them are at fault. With A, B, C and a bad folder for B, the joint call fails, A and C
// succeed by themselves, and the result holds B alone.
Task<std::optional<std::set<Uuid>>> AppModel::prepareMountFoldersStep(
    Weak weak, std::vector<Share> candidates, MountInteraction interaction) {
    const std::stop_token stop = co_await currentStopToken();
    std::set<Uuid> skipped;
    std::exception_ptr cancelledBy;
    // A stop seen before the work starts is turned into the same error a cancelled call would
    // give, so both are handled by the one block at the end.
    if (stop.stop_requested()) {
        cancelledBy = std::make_exception_ptr(CancellationError());
    } else {
        std::exception_ptr batchFailure;
        try {
            auto self = weak.lock();
            if (!self) co_return std::nullopt;
            auto preparing = self->requestMountFolders(candidates, interaction);
            self.reset();
            co_await preparing;
        } catch (...) {
            batchFailure = std::current_exception();
        }
        // A cancellation is kept apart from a folder fault, since trying the shares singly would
        // carry on with work that was just called off.
        if (batchFailure && isUserCancellation(batchFailure, stop.stop_requested())) {
            cancelledBy = batchFailure;
        } else if (batchFailure) {
            // The batch failure itself is not reported: each share's own preparation says
            // what went wrong for it.
            for (const Share& share : candidates) {
                if (stop.stop_requested()) {
                    cancelledBy = std::make_exception_ptr(CancellationError());
                    break;
                }
                std::exception_ptr failure;
                try {
                    auto self = weak.lock();
                    if (!self) co_return std::nullopt;
                    // An update may have begun while an earlier share was being prepared. The
                    // share is then skipped without an error being set here.
                    if (self->isInstallingUpdate.value()) {
                        skipped.insert(share.id);
                        continue;
                    }
                    auto preparing = self->requestMountFolders({share}, interaction);
                    self.reset();
                    co_await preparing;
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure) continue;
                if (isUserCancellation(failure, stop.stop_requested())) {
                    cancelledBy = failure;
                    break;
                }
                auto self = weak.lock();
                if (!self) co_return std::nullopt;
                const ConnectionEventReason reason = failureReason(failure);
                // The last argument marks the failure as one of folder preparation. The share also
                // goes into the skipped set below, so it is not mounted on a folder that is not
                // ready.
                self->setMountFailure(share.id, failureText(failure), reason, true);
                self->recordMountEvent(share.id, ConnectionEvent::Kind::mountFailed, reason,
                                       std::nullopt, failure);
                skipped.insert(share.id);
            }
        }
    }
    if (!cancelledBy) co_return skipped;

    // Every candidate is marked, also one whose own preparation had succeeded; nothing is
    // mounted.
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    const std::string text = failureText(cancelledBy);
    const ConnectionEventReason reason = failureReason(cancelledBy);
    for (const Share& share : candidates) self->setMountFailure(share.id, text, reason, true);
    // A second loop, so that the errors of all candidates are in place before the first event is
    // recorded.
    for (const Share& share : candidates) {
        self->recordMountEvent(share.id, ConnectionEvent::Kind::mountFailed, reason, std::nullopt,
                               cancelledBy);
    }
    co_return std::nullopt;
}

// The result says whether the run may go on, not whether the share was mounted. A failed mount
// still gives true; false means that a stop was requested, the first refresh yielded false or the
// model is gone.
Task<bool> AppModel::mountPass(Weak weak, Share share, MountInteraction interaction) {
    const std::stop_token stop = co_await currentStopToken();
    {
        auto self = weak.lock();
        if (!self) co_return false;
        auto refreshing = self->refreshMountStatus(true);
        self.reset();
        if (!co_await refreshing) co_return false;
    }
    double start = 0;
    {
        auto self = weak.lock();
        if (!self) co_return false;
        // Asked again here because an update can begin while earlier shares are mounted. The pass
        // still gives true, so each remaining share gets the same check and its own error.
        if (self->isInstallingUpdate.value()) {
            self->setMountFailure(share.id, kUpdateInstalling,
                                  ConnectionEventReason::configuration);
            co_return true;
        }
        // Mounted, or ambiguous, since the check.
        if (!self->mountIndex()->records(share).empty()) co_return true;
        // Taken after the refresh, so the recorded duration covers the mount and not the wait for
        // the list.
        start = self->clock->now().wall;
        self->recordMountEvent(share.id, ConnectionEvent::Kind::mounting);
    }

    std::exception_ptr failure;
    // The mounting event is already recorded, so a stop at this point is treated as a failure and
    // gets a mountFailed event to close it.
    if (stop.stop_requested()) {
        failure = std::make_exception_ptr(CancellationError());
    } else {
        try {
            auto self = weak.lock();
            if (!self) co_return false;
            auto mounting = self->requestMount(share, interaction);
            self.reset();
            const MountRecord record = co_await mounting;
            // A record that does not match stays mounted: the run only reports it.
            if (!MountIdentity::matchesAtExpectedPath(record, share)) {
                // Made into a failure without a throw. It then takes the same path as an exception
                // from the mount, and no mounted event is recorded.
                failure = std::make_exception_ptr(
                    MountFailure(ConnectionEventReason::ambiguousMount, kUnconfirmedMount));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    {
        auto self = weak.lock();
        if (!self) co_return false;
        const double duration = self->clock->now().wall - start;
        if (failure) {
            // The reason is worked out once and used for the share's error, for the event and for
            // the decision whether the account was refused.
            const ConnectionEventReason reason = failureReason(failure);
            self->setMountFailure(share.id, failureText(failure), reason);
            self->recordMountEvent(share.id, ConnectionEvent::Kind::mountFailed, reason, duration,
                                   failure);
            // Trying the same password again unattended would only be refused again, and a
            // server that locks accounts after a few refusals would lock the user out.
            if (reason == ConnectionEventReason::authentication)
                self->reconnection->handle(ReconnectInput::accountRefused(share.id));
        } else {
            self->recordMountEvent(share.id, ConnectionEvent::Kind::mounted, std::nullopt,
                                   duration);
        }
        // Done after success and failure alike, so that the model shows the outcome. The result is
        // not looked at, because the next pass refreshes for itself.
        auto refreshing = self->refreshMountStatus(true);
        self.reset();
        co_await refreshing;
    }
    // A stop that arrives during the mount still lets this share's outcome be recorded, and only
    // then ends the run.
    co_return !stop.stop_requested();
}

}  // namespace drivlet
