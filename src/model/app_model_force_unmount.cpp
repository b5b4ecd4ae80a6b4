// The force unmount of the busy volumes a normal unmount left behind, once the user confirmed
// it: the leases it needs, and the unmount of each volume of the request.

#include <algorithm>
#include <exception>
#include <utility>

#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "model/app_model.hpp"
#include "model/operation_failure.hpp"

namespace drivlet {

namespace {

// clang-format off
const std::string kForceLeaseRefused = "A selected share already has an operation running. Wait for it to finish, then try unmounting again.";
// clang-format on
const std::string kMountChanged =
    "The selected mount changed or its account is unknown. Refresh mount status.";

// Tells a volume whose account is known from one whose account is missing or empty. Only the
// former gives forceKeys a key of its own, and only the former may be unmounted by force: the task
// refuses the latter with a notice. The keys feed confirmForceUnmount, which must hold its leases
// before it starts the task, and the task hands them back after the last volume.
bool namesAccount(const MountRecord& record) {
    return record.username && !record.username->empty();
}

}  // namespace

// Collects what must be free before the volume is forced off. The volume's own key also covers one
// that no library share matches, and equal keys fall together in the set. A volume with neither a
// matching share nor an account yields an empty set.
std::set<MountOperationKey> AppModel::forceKeys(const MountRecord& record) const {
    std::set<MountOperationKey> keys;
    // Every library share of the volume's identity, wherever its mount folder lies: the path
    // says nothing about which account's session the volume belongs to.
    const auto& shares = library->shares;
    // Entry i of shareKeys_ belongs to share i, so the two lists must keep the same length and
    // order.
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (MountIdentity::matches(record, shares[i])) keys.insert(shareKeys_[i]);
    }
    if (namesAccount(record)) {
        // The parts are folded before the key is formed: a share name of "Media" and one of
        // "media" give the same key.
        keys.insert(MountOperationKey(MountIdentity::normalizedHost(record.server),
                                      text::lowercased(record.shareName),
                                      MountIdentity::foldedAccount(*record.username)));
    }
    return keys;
}

// Gets its leases in one of two ways, by converting those kept in forceLeases or by acquiring a
// new one. A refusal returns before the request is cleared, so the request is still there
// afterwards.
void AppModel::confirmForceUnmount() {
    if (!forceRequest->has_value()) return;
    // A copy, because the published request is cleared before the task takes it over.
    ForceUnmountRequest request = **forceRequest;

    std::vector<MountOperationLease> leases;
    if (!forceLeases.empty()) {
        // Every kept lease must still own all its keys; one that does not stops the
        // confirmation, and the leases converted before it stay converted.
        const std::vector<MountOperationLease> kept = forceLeases;
        for (const MountOperationLease& lease : kept) {
            // A lease without keys is refused outright, since owning all of nothing would prove
            // nothing.
            if (lease.keys.empty()) return;
            if (!operationCoordinator->convert(lease, MountOperationKind::forceUnmount)) return;
        }
        // Taking the leases and emptying the member in one step hands them to the run, so a later
        // confirmation cannot use them again.
        leases = std::exchange(forceLeases, {});
    } else {
        // One lease is asked for over the keys of all volumes together, so the request is granted
        // or refused as a whole.
        std::set<MountOperationKey> keys;
        for (const MountRecord& record : request.records) keys.merge(forceKeys(record));
        std::optional<MountOperationLease> lease =
            operationCoordinator->acquire(keys, MountOperationKind::forceUnmount);
        if (!lease) {
            notice.set(kForceLeaseRefused);
            return;
        }
        leases.push_back(std::move(*lease));
    }

    // Cleared before the run starts, so a second confirmation of the same request stops at the
    // first test.
    forceRequest.set(std::nullopt);
    busyRequest.set(std::nullopt);
    showForceConfirmation.set(false);
    runOperation(performForceUnmount(std::move(leases), std::move(request)));
}

Task<> AppModel::performForceUnmount(std::vector<MountOperationLease> leases,
                                     ForceUnmountRequest request) {
    return performForceUnmountTask(weak_from_this(), std::move(leases), std::move(request));
}

// Treats the volumes one after the other. A failed unmount or a changed mount affects just that
// volume and the loop goes on, and the leases stay held until the loop has ended.
Task<> AppModel::performForceUnmountTask(Weak weak, std::vector<MountOperationLease> leases,
                                         ForceUnmountRequest request) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<const ReconnectClock> clock;
    std::shared_ptr<MountServing> mounts;
    std::shared_ptr<MountOperationCoordinator> coordinator;
    {
        auto self = weak.lock();
        if (!self) co_return;
        clock = self->clock;
        mounts = self->mounts;
        coordinator = self->operationCoordinator;
    }

    for (const MountRecord& record : request.records) {
        auto before = refreshMountStatusTask(weak, false);
        // Ends the whole loop, not just this volume: the check below relies on a fresh list of
        // mounts.
        if (!co_await before) break;

        std::optional<Uuid> shareID;
        double started = 0;
        bool cancelled = false;
        {
            auto self = weak.lock();
            if (!self) co_return;
            const auto& current = self->mountRecords.value();
            // The volume must still be in the fresh list exactly as it was when the request was
            // made. One that was replaced or changed since then is left alone.
            if (!namesAccount(record) ||
                std::find(current.begin(), current.end(), record) == current.end()) {
                self->notice.set(kMountChanged);
                continue;
            }
            // Events belong to a share only when exactly one share mounts there; two shares of
            // one identity and path cannot tell whose volume it is.
            int owners = 0;
            for (const Share& share : self->library->shares) {
                if (MountIdentity::matchesAtExpectedPath(record, share)) {
                    ++owners;
                    shareID = share.id;
                }
            }
            // With two matches this still holds the later one, so it has to be cleared; with none
            // it is empty already.
            if (owners != 1) shareID.reset();
            started = clock->now().wall;
            if (shareID) self->recordUnmountEvent(*shareID, ConnectionEvent::Kind::unmounting);

            // Read after the unmounting event was recorded, so a stop still gets its unmountFailed
            // event to close the pair.
            cancelled = token.stop_requested();
            if (cancelled) {
                self->expectedRemovals.erase(removalKey(record));
                const auto error = std::make_exception_ptr(CancellationError());
                self->notice.set(describeError(error));
                if (shareID)
                    self->recordUnmountEvent(*shareID, ConnectionEvent::Kind::unmountFailed,
                                             failureReason(error));
            } else {
                // Noted before the worker starts, because the volume may disappear from the mount
                // list before the call returns. A failure takes the note back.
                self->expectedRemovals.insert(removalKey(record));
            }
        }

        if (!cancelled) {
            std::exception_ptr failure;
            try {
                auto unmounting = offload([mounts, record](std::stop_token stop) {
                    mounts->unmount(record, true, stop);
                });
                co_await unmounting;
            } catch (...) {
                failure = std::current_exception();
            }
            auto self = weak.lock();
            if (!self) co_return;
            // On success the expected removal is left in place, so the refresh below runs with it
            // still noted.
            if (!failure) {
                if (shareID)
                    self->recordUnmountEvent(*shareID, ConnectionEvent::Kind::unmounted,
                                             std::nullopt, clock->now().wall - started);
            } else {
                self->expectedRemovals.erase(removalKey(record));
                self->notice.set(describeError(failure));
                if (shareID)
                    self->recordUnmountEvent(*shareID, ConnectionEvent::Kind::unmountFailed,
                                             failureReason(failure));
            }
        }

        // Follows success, failure and cancellation alike; a volume whose mount had changed skips
        // it.
        auto after = refreshMountStatusTask(weak, false);
        co_await after;
    }

    if (weak.expired()) co_return;
    for (const MountOperationLease& lease : leases) coordinator->release(lease);
}

}  // namespace drivlet
