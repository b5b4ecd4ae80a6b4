// A connect asked for over the control channel: the share is looked up, the mount status
// refreshed, and, while no other operation owns the share, its mount is started through the
// same entry as the main window and the menu. Every wait polls on the continuous clock and
// ends at the request's deadline.

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "control/control_support.hpp"
#include "model/app_model.hpp"
#include "model/control_request_support.hpp"
#include "model/prepared_mount.hpp"
#include "model/redact_account_names.hpp"

namespace drivlet {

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
        if (refreshed && self->hasConfirmedMount(share))
            co_return self->successWithStatus(share, ControlResult::alreadyMounted);
        if (auto refusal = self->controlConnectRefusal(share)) co_return std::move(*refusal);
    }

    // Waits while another operation owns the share's identity, in steps that end at the deadline
    // or when the task is cancelled. An answer means the request ends with it.
    auto waitWhileBusy = [](Weak weak, Share share, std::shared_ptr<const Clock> clock,
                            double deadline,
                            std::stop_token token) -> Task<std::optional<ControlResponse>> {
        for (;;) {
            double step = 0;
            {
                auto self = weak.lock();
                if (!self) co_return quittingResponse();
                if (!self->operationCoordinator->isBusy(self->operationKey(share)))
                    co_return std::nullopt;
                step = self->controlPollInterval;
            }
            const double left = deadline - clock->now();
            if (left > 0 && !token.stop_requested()) {
                auto pause = pollPause(clock, std::min(left, step));
                co_await pause;
                if (weak.expired()) co_return quittingResponse();
                if (!token.stop_requested()) continue;
            }
            auto self = weak.lock();
            if (!self) co_return quittingResponse();
            co_return self->connectTimeoutResponse(share);
        }
    };

    for (;;) {
        {
            auto waiting = waitWhileBusy(weak, share, clock, deadline, token);
            std::optional<ControlResponse> answer = co_await waiting;
            if (answer) co_return std::move(*answer);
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
        std::optional<ControlResponse> answer = co_await waiting;
        if (answer) co_return std::move(*answer);
    }

    auto self = weak.lock();
    if (!self) co_return quittingResponse();
    if (self->hasConfirmedMount(share))
        co_return self->successWithStatus(share, ControlResult::mounted);
    const std::vector<std::string> account = {share.username};
    if (const auto error = self->operationErrors->find(share.id);
        error != self->operationErrors->end()) {
        ConnectionEventReason reason = ConnectionEventReason::unknown;
        if (const auto found = self->operationFailureReasons.find(share.id);
            found != self->operationFailureReasons.end())
            reason = found->second;
        const bool needsTheApp = reason == ConnectionEventReason::credentialsUnavailable ||
                                 reason == ConnectionEventReason::authorizationRequired ||
                                 reason == ConnectionEventReason::keychainLocked;
        std::string message = needsTheApp ? "Open Drivlet on this computer and mount “" +
                                                share.name + "” once manually, then try again."
                                          : redactAccountNames(error->second, account);
        co_return self->failureWithStatus(
            share,
            ControlError(ControlErrorCode::mountFailed, std::move(message), snakeCaseName(reason)));
    }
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
