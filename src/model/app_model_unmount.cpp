// Unmounting shares: the barrier that keeps new operations off them, the wait for an automatic
// mount already running, the unmount of each share's volume, and the force request that the
// busy volumes end in.

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "library/pondrix_error.hpp"
#include "library/share_mount_index.hpp"
#include "model/app_model.hpp"
#include "model/operation_failure.hpp"

namespace drivlet {

namespace {

// clang-format off
const std::string kWaitTimedOut = "Reconnection is paused, but the current connection has not finished. Refresh mount status before trying to unmount again.";
// clang-format on
const std::string kAmbiguousUnmount =
    "More than one matching volume is mounted. Unmount the intended volume in the file manager.";

std::string unknownAccountMessage(const std::string& path) {
    return "The system did not identify the account for this volume. Unmount " + path +
           " in the file manager.";
}

// Rethrows the stored exception because that is how its type can be examined. Anything but a
// PondrixError of kind busy counts as not busy. The pointer must not be null, which
// std::rethrow_exception requires; the caller asks only once it holds a failure.
bool isBusy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PondrixError& failure) {
        return failure.kind() == PondrixError::Kind::busy;
    } catch (...) {
        return false;
    }
}

// The records of both lists, one per path (a later record replaces an earlier one), in
// ascending byte order of path.
std::vector<MountRecord> mergedByPath(std::vector<MountRecord> pending,
                                      const std::vector<MountRecord>& added) {
    // Added records go in second, so the newer reading of a path wins: pending /m/b and /m/a with
    // an added /m/b give /m/a, then the added /m/b.
    std::map<std::string, MountRecord> byPath;
    for (MountRecord& record : pending) byPath.insert_or_assign(record.path, std::move(record));
    for (const MountRecord& record : added) byPath.insert_or_assign(record.path, record);
    std::vector<MountRecord> merged;
    merged.reserve(byPath.size());
    for (auto& [path, record] : byPath) merged.push_back(std::move(record));
    return merged;
}

}  // namespace

// The barrier goes up within this call, so it already stands when the task first waits. From then
// on the task answers for it: each co_return taken while the model is alive removes it first.
void AppModel::unmountShares(std::vector<Share> shares) {
    const std::optional<Uuid> barrier = placeUnmountBarrier(shares);
    if (!barrier) return;
    runOperation(performUnmount(std::move(shares), *barrier));
}

// Places nothing while an app update installs, and unmountShares then ends without a message.
// Shares with equal operation keys count once in the set.
std::optional<Uuid> AppModel::placeUnmountBarrier(const std::vector<Share>& shares) {
    if (isInstallingUpdate.value()) return std::nullopt;
    std::set<MountOperationKey> keys;
    for (const Share& share : shares) keys.insert(operationKey(share));
    return operationCoordinator->placeBarrier(keys);
}

Task<> AppModel::performUnmount(std::vector<Share> shares, Uuid barrier) {
    return performUnmountTask(weak_from_this(), std::move(shares), barrier);
}

void AppModel::recordUnmountEvent(const Uuid& shareID, ConnectionEvent::Kind kind,
                                  std::optional<ConnectionEventReason> reason,
                                  std::optional<double> duration) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = shareID;
    event.date = clock->now().wall;
    event.source = ConnectionEvent::Source::manual;
    event.kind = kind;
    event.reason = reason;
    event.duration = duration;
    startRecordingConnectionEvent(std::move(event));
}

void AppModel::setUnmountError(const Uuid& shareID, std::string text) {
    auto errors = operationErrors.value();
    errors.insert_or_assign(shareID, std::move(text));
    operationErrors.set(std::move(errors));
    operationFailureReasons.erase(shareID);
}

// Pauses reconnection, waits for the lease, refreshes, unmounts share by share, then settles lease
// and barrier. The model is locked only between suspensions, so a running unmount does not keep it
// alive. One share's failure leaves the others their turn.
Task<> AppModel::performUnmountTask(Weak weak, std::vector<Share> shares, Uuid barrier) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<ReconnectionController> reconnection;
    std::shared_ptr<const ReconnectClock> clock;
    std::shared_ptr<MountServing> mounts;
    std::shared_ptr<MountOperationCoordinator> coordinator;
    {
        // The collaborators are copied out so that later steps, cleanup included, can use them
        // without holding the model across a wait.
        auto self = weak.lock();
        if (!self) co_return;
        reconnection = self->reconnection;
        clock = self->clock;
        mounts = self->mounts;
        coordinator = self->operationCoordinator;
    }

    // Automatic reconnection must not mount these shares again behind the unmount.
    std::exception_ptr pauseFailure;
    try {
        auto pausing = reconnection->pause(shares);
        co_await pausing;
    } catch (...) {
        pauseFailure = std::current_exception();
    }
    // Without the pause, reconnection could undo the unmount, so a failure here ends the task
    // before any volume is touched. The controller's storage warning, if there is one, is shown
    // instead of the error's own text.
    if (pauseFailure) {
        auto self = weak.lock();
        if (!self) co_return;
        const std::optional<std::string> warning = reconnection->storageWarning.value();
        self->notice.set(warning ? *warning : describeError(pauseFailure));
        coordinator->removeBarrier(barrier);
        co_return;
    }

    // An automatic mount that holds one of the keys keeps running; wait until it lets go.
    std::optional<MountOperationLease> lease;
    const double start = clock->now().monotonic;
    while (true) {
        double step = 0;
        {
            auto self = weak.lock();
            if (!self) co_return;
            if (token.stop_requested()) {
                coordinator->removeBarrier(barrier);
                co_return;
            }
            // Tried before the time is checked, so a lease that came free during the last sleep is
            // still taken. Winning it does not remove the barrier.
            lease = coordinator->leaseFromBarrier(barrier);
            if (lease) break;
            const double now = clock->now().monotonic;
            if (now >= start + unmountWaitLimit) {
                self->notice.set(kWaitTimedOut);
                coordinator->removeBarrier(barrier);
                co_return;
            }
            // The last sleep is cut to what remains of the limit. With a limit of 10 and a step of
            // 1, a pass at 9.5 sleeps 0.5, tries the lease again at 10 and then gives up.
            step = std::max(0.0, std::min(start + unmountWaitLimit - now, unmountWaitStep));
        }
        bool cancelled = false;
        try {
            auto waiting = clock->sleep(step);
            co_await waiting;
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled) {
            if (!weak.expired()) coordinator->removeBarrier(barrier);
            co_return;
        }
    }

    {
        auto first = refreshMountStatusTask(weak, false);
        const bool ok = co_await first;
        if (!ok) {
            if (weak.expired()) co_return;
            coordinator->release(*lease);
            coordinator->removeBarrier(barrier);
            co_return;
        }
    }

    std::vector<MountRecord> busy;
    for (const Share& share : shares) {
        // Refreshed for each share, since the mounts may have changed while the previous one was
        // unmounted. The break skips the remaining shares but still reaches the end, where volumes
        // already found busy get their force request.
        auto before = refreshMountStatusTask(weak, false);
        if (!co_await before) break;

        MountRecord record;
        double started = 0;
        {
            auto self = weak.lock();
            if (!self) co_return;
            // No record means nothing to unmount: no error, no event. Several are refused because
            // nothing here tells which one was meant, and a single one is refused when its account
            // is missing or empty.
            const std::vector<MountRecord> records = self->mountIndex()->records(share);
            if (records.empty()) continue;
            if (records.size() > 1) {
                self->setUnmountError(share.id, kAmbiguousUnmount);
                self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmountFailed,
                                         ConnectionEventReason::ambiguousMount);
                continue;
            }
            record = records.front();
            if (!record.username || record.username->empty()) {
                self->setUnmountError(share.id, unknownAccountMessage(record.path));
                self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmountFailed,
                                         ConnectionEventReason::ambiguousMount);
                continue;
            }
            started = clock->now().wall;
            self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmounting);
        }

        // The unmounting event is already recorded, so a cancellation must still follow it with a
        // failed one.
        if (token.stop_requested()) {
            auto self = weak.lock();
            if (!self) co_return;
            self->expectedRemovals.erase(removalKey(record));
            self->setUnmountError(share.id, CancellationError().description());
            self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmountFailed,
                                     ConnectionEventReason::cancelled);
        } else {
            if (auto self = weak.lock()) {
                // Inserted before the unmount starts, so the removal is already marked as expected
                // if the volume vanishes before the call returns. Both failure branches take the
                // key out again; after a success it stays.
                self->expectedRemovals.insert(removalKey(record));
            } else {
                co_return;
            }
            std::exception_ptr failure;
            try {
                auto unmounting = offload([mounts, record](std::stop_token stop) {
                    mounts->unmount(record, false, stop);
                });
                co_await unmounting;
            } catch (...) {
                failure = std::current_exception();
            }
            auto self = weak.lock();
            if (!self) co_return;
            if (!failure) {
                self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmounted, std::nullopt,
                                         clock->now().wall - started);
            } else if (isBusy(failure)) {
                // A busy volume gets no error text; it is collected for the force request instead.
                self->expectedRemovals.erase(removalKey(record));
                busy.push_back(record);
                self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmountFailed,
                                         ConnectionEventReason::busy);
            } else {
                self->expectedRemovals.erase(removalKey(record));
                self->setUnmountError(share.id, describeError(failure));
                self->recordUnmountEvent(share.id, ConnectionEvent::Kind::unmountFailed,
                                         failureReason(failure));
            }
        }

        // The result is not used, because the next share refreshes again and decides by that.
        auto after = refreshMountStatusTask(weak, false);
        co_await after;
        if (token.stop_requested()) break;
    }

    auto self = weak.lock();
    if (!self) co_return;
    if (!busy.empty()) {
        // The lease stays with the request: the busy shares remain owned until the user
        // confirms the force unmount or declines it.
        self->forceLeases.push_back(*lease);
        // Records of a request still open are merged into the new one, which gets a fresh id, so
        // an earlier busy volume is not dropped.
        std::vector<MountRecord> pending;
        if (self->forceRequest->has_value()) pending = (*self->forceRequest)->records;
        self->forceRequest.set(ForceUnmountRequest{Uuid::random(), mergedByPath(pending, busy)});
        self->busyRequest.set(self->forceRequest.value());
    } else {
        coordinator->release(*lease);
    }
    // Removed last, once the lease is released or kept in forceLeases, so that new operations stay
    // off the shares until their ownership is settled.
    coordinator->removeBarrier(barrier);
}

}  // namespace drivlet
