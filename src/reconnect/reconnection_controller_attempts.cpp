// Automatic mount attempts of the reconnection controller: whether an attempt the machine asked
// for may start now, and the attempt itself, from the mount-table read to the recorded outcome.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_identity.hpp"
#include "reconnect/reconnection_controller.hpp"

namespace drivlet {

namespace {

constexpr std::size_t maximumActiveAttempts = 2;

bool sameServer(const Share& a, const Share& b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a.server),
                                  MountIdentity::normalizedHost(b.server));
}

bool namesAccount(const MountRecord& record, const Share& share) {
    return record.username && !record.username->empty() &&
           text::canonicallyEqual(MountIdentity::foldedAccount(*record.username),
                                  MountIdentity::foldedAccount(share.username));
}

// Gives the lease back when the attempt is done with it, and in any case when the attempt's
// frame goes: after stop, after a new start, and when the controller is gone.
class LeaseGuard {
  public:
    LeaseGuard(std::shared_ptr<MountOperationCoordinator> operations, MountOperationLease lease)
        : operations_(std::move(operations)), lease_(std::move(lease)) {}
    LeaseGuard(const LeaseGuard&) = delete;
    LeaseGuard& operator=(const LeaseGuard&) = delete;
    ~LeaseGuard() { release(); }

    void release() {
        if (auto operations = std::exchange(operations_, nullptr)) operations->release(lease_);
    }

  private:
    std::shared_ptr<MountOperationCoordinator> operations_;
    MountOperationLease lease_;
};

// What the check of the mount table decided before any mount: a failure, the record already
// mounted where it belongs, or nothing at the path.
std::optional<MountRecord> checkMountTable(const std::vector<MountRecord>& records,
                                           const Share& share) {
    for (const MountRecord& record : records) {
        const bool sameShare =
            text::canonicallyEqual(MountIdentity::normalizedHost(record.server),
                                   MountIdentity::normalizedHost(share.server)) &&
            text::equalsIgnoringCase(record.shareName, share.shareName);
        if (sameShare && !namesAccount(record, share))
            throw MountFailure(ConnectionEventReason::ambiguousMount,
                               "The mounted account cannot be verified.");
    }
    const std::string path = LibraryValidation::requestedPath(share);
    std::vector<const MountRecord*> atPath;
    for (const MountRecord& record : records) {
        if (!text::canonicallyEqual(record.path, path)) continue;
        if (!MountIdentity::matchesAtExpectedPath(record, share))
            throw MountFailure(
                ConnectionEventReason::ambiguousMount,
                "A different or unverified volume occupies the requested mount path.");
        atPath.push_back(&record);
    }
    if (atPath.size() >= 2)
        throw MountFailure(ConnectionEventReason::ambiguousMount,
                           "Multiple mounts match the requested destination.");
    if (atPath.size() == 1) return *atPath.front();
    return std::nullopt;
}

ConnectionEvent::Kind kindOf(const ReconnectAttemptResult& outcome) {
    return std::holds_alternative<ReconnectAttemptResult::Mounted>(outcome.value())
               ? ConnectionEvent::Kind::mounted
               : ConnectionEvent::Kind::mountFailed;
}

}  // namespace

void ReconnectionController::startAttempt(const ReconnectAttempt& attempt) {
    if (!canMountShare(attempt.share)) {
        // The machine must see the share without automatic reconnection from now on.
        handle(ReconnectInput::libraryCommitted(gatedDocument()));
        apply(ReconnectInput::attemptDeferred(attempt));
        return;
    }
    const auto deferred = [&] { apply(ReconnectInput::attemptDeferred(attempt)); };
    if (!started_ || !ready_ || suspensions != 0) return deferred();
    if (activeAttempts_.size() >= maximumActiveAttempts) return deferred();
    for (const auto& [id, active] : activeAttempts_)
        if (sameServer(active.share, attempt.share)) return deferred();
    std::optional<MountOperationLease> lease = services_.operations->acquire(
        {MountOperationKey(attempt.share)}, MountOperationKind::automaticMount);
    if (!lease) return deferred();

    activeAttempts_.emplace(attempt.id, attempt);
    attempts_[attempt.id] = spawn(executor_, runAttempt(weak_from_this(), attempt, generation_,
                                                        std::move(*lease), services_));
}

namespace {

// What a blocking call on a worker thread gave back: its value, or the error it threw. Errors
// come back as values so that no exception has to cross a suspension of the attempt.
template <class T>
struct Returned {
    std::optional<T> value;
    std::exception_ptr error;
};

template <class F>
auto returning(F call) {
    using T = std::invoke_result_t<F&, std::stop_token>;
    return [call = std::move(call)](std::stop_token stop) mutable {
        Returned<T> returned;
        try {
            returned.value.emplace(call(std::move(stop)));
        } catch (...) {
            returned.error = std::current_exception();
        }
        return returned;
    };
}

// The outcome of an error: cancellation, a mount failure as it stands, and any other error as
// a failure with `reason` and the error's text.
ReconnectAttemptResult outcomeOf(const std::exception_ptr& error, ConnectionEventReason reason) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return ReconnectAttemptResult::cancelled();
    } catch (const MountFailure& failure) {
        return ReconnectAttemptResult::failed(failure);
    } catch (...) {
        return ReconnectAttemptResult::failed(MountFailure(reason, describeError(error)));
    }
}

}  // namespace

bool ReconnectionController::attemptIsCurrent(const Weak& weak, const ReconnectAttempt& attempt,
                                              std::uint64_t g, bool askGate) {
    auto self = weak.lock();
    return self && !self->isInvalidated(attempt.id) && self->started_ && self->generation_ == g &&
           (!askGate || self->canMountShare(attempt.share));
}

Task<ReconnectAttemptResult> ReconnectionController::checkAndMount(
    Weak weak, ReconnectAttempt attempt, std::uint64_t g, Services services,
    std::vector<MountRecord> records) {
    const Share& share = attempt.share;
    if (!attemptIsCurrent(weak, attempt, g, false)) co_return ReconnectAttemptResult::cancelled();
    if (auto self = weak.lock()) {
        if (self->onObservation) self->onObservation(MountTableObservation::success(records));
        self->apply(ReconnectInput::observed(records));
    }

    std::optional<ReconnectAttemptResult> checked;
    try {
        if (std::optional<MountRecord> mounted = checkMountTable(records, share))
            checked = ReconnectAttemptResult::mounted(std::move(*mounted));
    } catch (const MountFailure& failure) {
        checked = ReconnectAttemptResult::failed(failure);
    }
    if (checked) co_return std::move(*checked);

    if (!attemptIsCurrent(weak, attempt, g, true)) co_return ReconnectAttemptResult::cancelled();
    if (auto self = weak.lock())
        self->recordEvent(self->automaticEvent(share.id, ConnectionEvent::Kind::mounting));
    // Lambdas in a coroutine capture copies in locals, never the coroutine's parameters, which
    // g++ 12 may capture from the caller's side.
    std::shared_ptr<MountServing> service = services.mounts;
    Share target = share;
    auto mounting = offload(returning([service, target](std::stop_token stop) {
        return service->mount(target, MountInteraction::automatic, std::move(stop));
    }));
    Returned<MountRecord> mounted = co_await mounting;
    if (mounted.error) co_return outcomeOf(mounted.error, ConnectionEventReason::unknown);
    // Cancelled now, the new volume stays mounted; the next observation reports it.
    if (!attemptIsCurrent(weak, attempt, g, false)) co_return ReconnectAttemptResult::cancelled();
    const MountRecord& record = *mounted.value;
    if (!record.username || record.username->empty() ||
        !MountIdentity::matchesAtExpectedPath(record, share))
        co_return ReconnectAttemptResult::failed(MountFailure(
            ConnectionEventReason::ambiguousMount,
            "The requested mount path and account could not be verified after reconnection."));
    co_return ReconnectAttemptResult::mounted(record);
}

Task<> ReconnectionController::runAttempt(Weak weak, ReconnectAttempt attempt, std::uint64_t g,
                                          MountOperationLease lease, Services services) {
    LeaseGuard guard(services.operations, std::move(lease));
    if (weak.expired()) co_return;
    const ReconnectTime begin = services.clock->now();
    const Share& share = attempt.share;

    // Read phase: a failure here only defers the share.
    std::optional<ReconnectAttemptResult> outcome;
    bool failedReading = false;
    bool readable = false;
    {
        auto self = weak.lock();
        readable = self && !self->isInvalidated(attempt.id) && self->canMountShare(share);
    }
    if (!readable) {
        outcome = ReconnectAttemptResult::cancelled();
    } else {
        std::shared_ptr<MountServing> service = services.mounts;
        auto reading = offload(returning(
            [service](std::stop_token stop) { return service->currentMounts(std::move(stop)); }));
        Returned<std::vector<MountRecord>> read = co_await reading;
        if (read.error) {
            outcome = outcomeOf(read.error, ConnectionEventReason::mountStatusUnavailable);
            failedReading =
                std::holds_alternative<ReconnectAttemptResult::Failed>(outcome->value());
        } else {
            outcome = co_await checkAndMount(weak, attempt, g, services, std::move(*read.value));
        }
    }

    // The same ending for every outcome.
    if (auto self = weak.lock()) {
        self->attempts_.erase(attempt.id);
        self->activeAttempts_.erase(attempt.id);
        self->invalidatedAttempts_.erase(attempt.id);
        self->endedAttempts_.insert_or_assign(share.id, std::pair(attempt.id, *outcome));
        if (self->started_ && self->generation_ == g) {
            const auto* failed = std::get_if<ReconnectAttemptResult::Failed>(&outcome->value());
            if (failed && !failed->failure.message().empty()) {
                std::map<Uuid, std::string> failures = self->lastFailures.value();
                failures.insert_or_assign(share.id, failed->failure.message());
                self->lastFailures.set(std::move(failures));
                self->changed();
            }
            self->apply(ReconnectInput::mountStatusFailed());
            if (failed && failedReading) {
                // No failure is counted: the share only waits for the next coordinator change.
                self->apply(ReconnectInput::attemptDeferred(attempt));
            } else {
                self->apply(ReconnectInput::attemptFinished(attempt, *outcome));
            }
            const double elapsed = std::max(0.0, services.clock->now().monotonic - begin.monotonic);
            ConnectionEvent event = self->automaticEvent(share.id, kindOf(*outcome));
            event.duration = elapsed;
            if (failed) {
                event.reason = failed->failure.reason();
                event.status = failed->failure.smbStatus();
                event.posixErrno = failed->failure.posixErrno();
                event.commandOutput = failed->failure.commandOutput();
            } else if (std::holds_alternative<ReconnectAttemptResult::Cancelled>(
                           outcome->value())) {
                event.reason = ConnectionEventReason::cancelled;
            }
            self->recordEvent(std::move(event));
        }
    }
    guard.release();
    bool refresh = false;
    {
        auto self = weak.lock();
        refresh = self && self->started_;
    }
    if (refresh) co_await refreshMounts(weak);
}

}  // namespace drivlet
