// Library transactions: one library change at a time, none during an app update or while an
// operation owns an affected share, and automatic reconnection suspended until the change
// ends. Also the saved-password set the edits refresh afterwards.

#include <algorithm>
#include <exception>
#include <utility>

#include "library/pondrix_error.hpp"
#include "model/app_model.hpp"
#include "model/library_transaction.hpp"

namespace drivlet {

std::optional<MountOperationLease> AppModel::beginLibraryTransaction(
    const std::vector<Share>& shares) {
    // The update comes first: while it installs, no other answer is of use.
    if (isInstallingUpdate.value())
        throw PondrixError::message("Wait for the app update to finish.");
    if (transactionInFlight)
        throw PondrixError::message("Wait for the current library change to finish.");
    std::set<MountOperationKey> keys;
    for (const Share& share : shares) keys.insert(operationKey(share));
    std::optional<MountOperationLease> lease;
    if (!keys.empty()) {
        lease = operationCoordinator->acquire(keys, MountOperationKind::connectionTest);
        if (!lease)
            throw PondrixError::message(
                "Wait for this share’s current operation before editing it.");
    }
    transactionInFlight = true;
    reconnection->suspensions += 1;
    return lease;
}

void AppModel::endLibraryTransaction(const std::optional<MountOperationLease>& lease) {
    if (lease) operationCoordinator->release(*lease);
    transactionInFlight = false;
    reconnection->suspensions = std::max(0, reconnection->suspensions - 1);
    // At 0 the controller may start what it deferred while the library was changing.
    if (reconnection->suspensions == 0) reconnection->handle(ReconnectInput::operationsChanged());
    refreshActiveIdentities();
}

LibraryTransaction::LibraryTransaction(AppModel& model, const std::vector<Share>& shares)
    : model_(model.weak_from_this()), lease_(model.beginLibraryTransaction(shares)) {}

void LibraryTransaction::end() {
    if (!open_) return;
    open_ = false;
    if (auto model = model_.lock()) model->endLibraryTransaction(lease_);
}

Task<> AppModel::refreshPasswordIDs() {
    return refreshPasswordIDsTask(weak_from_this());
}

Task<> AppModel::refreshPasswordIDsTask(Weak weak) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<LibraryRepository> repository;
    {
        auto self = weak.lock();
        if (!self) co_return;
        std::set<Uuid> kept;
        for (const Share& share : self->library->shares) {
            if (self->passwordIDs->contains(share.id)) kept.insert(share.id);
        }
        if (kept != self->passwordIDs.value()) self->passwordIDs.set(std::move(kept));
        repository = self->repository;
    }
    std::set<Uuid> ids;
    std::exception_ptr failure;
    try {
        auto reading =
            offload([repository](std::stop_token stop) { return repository->passwordIDs(stop); });
        ids = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (!failure) {
        if (self->savedPasswordsUnchecked) {
            self->savedPasswordsChecked(std::move(ids));
        } else {
            self->passwordIDs.set(std::move(ids));
        }
        co_return;
    }
    // A query the task's cancellation stopped before it ran failed nothing.
    if (token.stop_requested()) co_return;
    self->notice.set("Changes were saved, but password status could not be refreshed. " +
                     describeError(failure));
}

}  // namespace drivlet
