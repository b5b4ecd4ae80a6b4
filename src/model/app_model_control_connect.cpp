// A connect asked for over the control channel: the share is looked up, the mount status
// refreshed, and, while no other operation owns the share, its mount is started through the
// same entry as the main window and the menu. Every wait polls on the continuous clock and
// ends at the request's deadline. A connect that finds a mount of the share under way answers
// with that mount's outcome instead of signing in once more: repeated connects (a link opened
// eight times, clients that give up and try again) sign in once, so a refused password cannot
// get the account locked out.

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "control/server/control_support.hpp"
#include "library/missing_password_advice.hpp"
#include "model/app_model.hpp"
#include "model/control_request_support.hpp"
#include "model/prepared_mount.hpp"
#include "model/redact_account_names.hpp"
#include "reconnect/mount_operation_kind.hpp"
#include "reconnect/reconnect_attempt.hpp"

namespace drivlet {

namespace {

// A mount of the share that was under way when the connect first found the share busy.
struct JoinedMount {
    MountOperationKind kind;
    std::optional<Uuid> attempt;  // the automatic attempt's identifier
};

// How a wait for the share's operations ended: an answer ends the request.
struct BusyWait {
    std::optional<ControlResponse> answer;
    std::optional<JoinedMount> joined;
};

}  // namespace

ControlResponse AppModel::mountFailureAnswer(const Share& share, ConnectionEventReason reason,
                                             const std::string& text, bool inFolderPreparation) {
    // A mount folder that cannot be prepared stays so for the window too, and the share's own
    // text says what does help. A missing password is entered in the share's editor. Mounting
    // once in the window helps where the window may ask: for a password the keyring gives only
    // to a person's request, or for unlocking the keyring.
    std::string message = redactAccountNames(text, {share.username});
    if (!inFolderPreparation) {
        switch (reason) {
            case ConnectionEventReason::credentialsUnavailable:
                message = missingPasswordAdvice(share.name);
                break;
            case ConnectionEventReason::authorizationRequired:
            case ConnectionEventReason::keychainLocked:
                message = "Open Drivlet on this computer and mount “" + share.name +
                          "” once manually, then try again.";
                break;
            default:
                break;
        }
    }
    return failureWithStatus(share, ControlError(ControlErrorCode::mountFailed, std::move(message),
                                                 snakeCaseName(reason)));
}

std::optional<ControlResponse> AppModel::mountOutcomeAnswer(const Share& share,
                                                            MountOperationKind kind,
                                                            const std::optional<Uuid>& attempt) {
    if (kind == MountOperationKind::manualMount) {
        const auto error = operationErrors->find(share.id);
        if (error == operationErrors->end()) return std::nullopt;
        const auto reason = operationFailureReasons.find(share.id);
        return mountFailureAnswer(share,
                                  reason == operationFailureReasons.end()
                                      ? ConnectionEventReason::unknown
                                      : reason->second,
                                  error->second, folderPreparationFailures.contains(share.id));
    }
    if (kind != MountOperationKind::automaticMount || !attempt) return std::nullopt;
    const std::optional<ReconnectAttemptResult> ended =
        reconnection->endedAttempt(share.id, *attempt);
    if (!ended) return std::nullopt;
    const auto* failed = std::get_if<ReconnectAttemptResult::Failed>(&ended->value());
    if (!failed) return std::nullopt;
    return mountFailureAnswer(share, failed->failure.reason(), failed->failure.message());
}

Task<ControlResponse> AppModel::controlConnect(std::string target, bool wait, double deadline) {
    return controlConnectTask(weak_from_this(), std::move(target), wait, deadline);
}

Task<ControlResponse> AppModel::controlConnectTask(Weak weak, std::string target, bool wait,
                                                   double deadline) {
    const std::stop_token token = co_await currentStopToken();
    Share share;
    std::shared_ptr<const Clock> clock;
    {
        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        auto resolved = resolveControlShare(target, self->library->shares);
        if (auto* error = std::get_if<ControlError>(&resolved))
            co_return ControlResponse::failure(std::move(*error));
        share = std::get<Share>(std::move(resolved));
        clock = self->continuousClock_;
    }

    auto refreshing = refreshMountStatusTask(weak, false);
    const bool refreshed = co_await refreshing;
    {
        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        // A client that gave up meanwhile gets nothing started.
        if (token.stop_requested()) co_return self->connectTimeoutResponse(share);
        if (refreshed && self->hasConfirmedMount(share))
            co_return self->successWithStatus(share, ControlResult::alreadyMounted);
        if (auto refusal = self->controlConnectRefusal(share)) co_return std::move(*refusal);
    }

    // Waits while another operation owns the share's identity, in steps that end at the deadline
    // or when the task is cancelled, and notes the first mount of the share it waited for.
    auto waitWhileBusy = [](Weak weak, Share share, std::shared_ptr<const Clock> clock,
                            double deadline, std::stop_token token) -> Task<BusyWait> {
        BusyWait waited;
        for (;;) {
            double step = 0;
            {
                auto self = weak.lock();
                if (!self) co_return BusyWait{quittingResponse(), std::nullopt};
                const MountOperationKey key = self->operationKey(share);
                if (!self->operationCoordinator->isBusy(key)) co_return waited;
                const std::optional<MountOperationKind> kind =
                    self->operationCoordinator->kind(key);
                if (!waited.joined && kind == MountOperationKind::manualMount)
                    waited.joined = JoinedMount{*kind, std::nullopt};
                if (!waited.joined && kind == MountOperationKind::automaticMount)
                    waited.joined =
                        JoinedMount{*kind, self->reconnection->runningAttempt(share.id)};
                step = self->controlPollInterval;
            }
            const double left = deadline - clock->now();
            if (left > 0 && !token.stop_requested()) {
                auto pause = pollPause(clock, std::min(left, step));
                co_await pause;
                if (weak.expired()) co_return BusyWait{quittingResponse(), std::nullopt};
                if (!token.stop_requested()) continue;
            }
            auto self = weak.lock();
            if (!self) co_return BusyWait{quittingResponse(), std::nullopt};
            co_return BusyWait{self->connectTimeoutResponse(share), std::nullopt};
        }
    };

    std::optional<JoinedMount> joined;
    for (;;) {
        {
            auto waiting = waitWhileBusy(weak, share, clock, deadline, token);
            BusyWait waited = co_await waiting;
            if (waited.answer) co_return std::move(*waited.answer);
            if (!joined) joined = waited.joined;
        }

        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        const std::optional<Share> current = self->libraryShare(share.id);
        if (!current) {
            co_return ControlResponse::failure(ControlError(
                ControlErrorCode::shareNotFound, "“" + share.name + "” is no longer saved."));
        }
        share = *current;
        if (!self->statusError->has_value() && self->hasConfirmedMount(share))
            co_return self->successWithStatus(share, ControlResult::mounted);
        // The mount it waited for failed: that is the answer, not a second sign-in.
        if (joined) {
            if (auto answer = self->mountOutcomeAnswer(share, joined->kind, joined->attempt))
                co_return std::move(*answer);
            joined.reset();
        }

        std::vector<PreparedMount> prepared = self->prepareMounts({share});
        const bool holdsShare =
            std::any_of(prepared.begin(), prepared.end(),
                        [&](const PreparedMount& entry) { return entry.share.id == share.id; });
        if (holdsShare) {
            // The leases stay with the operation until it ends.
            self->runOperation(self->performAutomaticMounts(std::move(prepared)));
            break;
        }
        if (self->operationCoordinator->isBusy(self->operationKey(share))) continue;
        if (auto refusal = self->controlConnectRefusal(share)) co_return std::move(*refusal);
        co_return self->failureWithStatus(
            share, ControlError(ControlErrorCode::mountFailed,
                                redactAccountNames(
                                    "Drivlet could not start connecting “" + share.name + "”.",
                                    {share.username}),
                                "unknown"));
    }

    if (!wait) {
        auto self = weak.lock();
        if (!self) co_return quittingResponse();
        co_return self->successWithStatus(share, ControlResult::accepted);
    }

    {
        auto waiting = waitWhileBusy(weak, share, clock, deadline, token);
        BusyWait waited = co_await waiting;
        if (waited.answer) co_return std::move(*waited.answer);
    }

    auto self = weak.lock();
    if (!self) co_return quittingResponse();
    if (self->hasConfirmedMount(share))
        co_return self->successWithStatus(share, ControlResult::mounted);
    if (auto failed =
            self->mountOutcomeAnswer(share, MountOperationKind::manualMount, std::nullopt))
        co_return std::move(*failed);
    const std::vector<std::string> account = {share.username};
    if (const auto& statusError = self->statusError.value()) {
        co_return self->failureWithStatus(
            share, ControlError(ControlErrorCode::mountFailed,
                                redactAccountNames(self->redactAccounts(*statusError), account),
                                snakeCaseName(ConnectionEventReason::mountStatusUnavailable)));
    }
    co_return self->failureWithStatus(
        share, ControlError(
                   ControlErrorCode::mountFailed,
                   redactAccountNames("Drivlet could not confirm the share was mounted.", account),
                   "unknown"));
}

}  // namespace drivlet
