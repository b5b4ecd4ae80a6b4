/*
 * Runs one change of launch at login at a time and publishes its progress, error and resulting
 * state. The isChanging flag, raised before the await and lowered last, makes refresh() and a
 * second setEnabled() return at once.
 */
#include "model/login_item_controller.hpp"

#include "base/error.hpp"

namespace drivlet {

std::shared_ptr<LoginItemController> LoginItemController::create(
    std::shared_ptr<LoginItemManaging> manager) {
    return std::shared_ptr<LoginItemController>(new LoginItemController(std::move(manager)));
}

// The status is read through the parameter before the move empties it, because state is declared
// ahead of manager_.
LoginItemController::LoginItemController(std::shared_ptr<LoginItemManaging> manager)
    : state(manager->status()), manager_(std::move(manager)) {}

void LoginItemController::refresh() {
    if (*isChanging) return;
    state.set(manager_->status());
}

Task<void> LoginItemController::setEnabled(bool enabled) {
    if (*isChanging) co_return;
    // The controller stays alive for the whole change, whoever else lets it go.
    const auto self = shared_from_this();
    isChanging.set(true);
    error.set(std::nullopt);
    std::optional<std::string> failure;
    try {
        co_await manager_->setEnabled(enabled);
    } catch (const Error& caught) {
        failure = caught.description();
    } catch (const std::exception& caught) {
        failure = std::string(caught.what());
    }
    if (failure) error.set(failure);
    // Read again after a failure too, so the state shows what the manager reports and not what was
    // requested.
    state.set(manager_->status());
    isChanging.set(false);
}

}  // namespace drivlet
