/*
 * Answers the presenters' questions by passing each one to the live model, or to the reconnection
 * controller, operation coordinator or helper controller it holds. Many answers are references, so
 * a caller that needs an old value after a change must copy it first. watch() is the other half:
 * it tells the caller when answers are about to change, and the caller then asks again once the
 * change is done.
 */
#include "ui/main/app_model_input.hpp"

namespace drivlet::ui {

AppModelInput::AppModelInput(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

// The connections are handed to the caller and none is kept here. One change may call `willChange`
// more than once, as a reconnection field can be announced both by the model and by its own
// subscription, so the callback has to bear repeats.
std::vector<Connection> AppModelInput::watch(std::function<void()> willChange) const {
    std::vector<Connection> connections;
    // The model announces every change of its fields, and relays those of the reconnection
    // controller, the ping controller and the coordinator (through activeIdentities).
    connections.push_back(model_->objectWillChange.connect(willChange));
    // The controller's fields are also watched directly: the model relays only the changes the
    // controller reports through its change callback.
    auto& reconnection = *model_->reconnection;
    // Generic because the three fields hold different types; the value is dropped, since the
    // caller reads the answers later through this input.
    const auto relay = [willChange](const auto&) { willChange(); };
    connections.push_back(reconnection.statuses.subscribe(relay));
    connections.push_back(reconnection.lastFailures.subscribe(relay));
    connections.push_back(reconnection.storageWarning.subscribe(relay));
    // The helper is not among the parts whose changes the model is said to relay, so its fields
    // need subscriptions of their own.
    auto& helper = *model_->mountFolderHelper;
    connections.push_back(helper.state.subscribe([willChange](const auto&) { willChange(); }));
    connections.push_back(
        helper.guidanceDismissed.subscribe([willChange](const auto&) { willChange(); }));
    connections.push_back(helper.version.subscribe([willChange](const auto&) { willChange(); }));
    return connections;
}

const LibraryDocument& AppModelInput::library() const {
    return model_->library.value();
}
const std::vector<MountRecord>& AppModelInput::mountRecords() const {
    return model_->mountRecords.value();
}
const std::optional<std::string>& AppModelInput::statusError() const {
    return model_->statusError.value();
}
const std::map<Uuid, std::string>& AppModelInput::operationErrors() const {
    return model_->operationErrors.value();
}
const std::set<Uuid>& AppModelInput::passwordIDs() const {
    return model_->passwordIDs.value();
}
const std::set<std::string>& AppModelInput::activeIdentities() const {
    return model_->activeIdentities.value();
}
bool AppModelInput::isLoading() const {
    return model_->isLoading.value();
}
const std::optional<std::string>& AppModelInput::notice() const {
    return model_->notice.value();
}

bool AppModelInput::noticeIsGoodNews() const {
    return model_->noticeIsGoodNews();
}
const std::optional<std::string>& AppModelInput::activityWarning() const {
    return model_->activityWarning.value();
}
// This and the next two answers belong to the reconnection controller, whereas operationErrors()
// comes from the model itself.
const std::map<Uuid, ReconnectStatus>& AppModelInput::statuses() const {
    return model_->reconnection->statuses.value();
}
const std::map<Uuid, std::string>& AppModelInput::lastFailures() const {
    return model_->reconnection->lastFailures.value();
}
const std::optional<std::string>& AppModelInput::storageWarning() const {
    return model_->reconnection->storageWarning.value();
}
bool AppModelInput::helperShowsGuidance() const {
    return model_->mountFolderHelper->showsGuidance();
}
// The coordinator knows operations by key, not by share. The key is worked out from the share
// passed in on each call, and operationKind() and isBarred() use the same one, so shares with
// equal keys get equal answers.
bool AppModelInput::isBusy(const Share& share) const {
    return model_->operationCoordinator->isBusy(model_->operationKey(share));
}
std::optional<MountOperationKind> AppModelInput::operationKind(const Share& share) const {
    return model_->operationCoordinator->kind(model_->operationKey(share));
}
bool AppModelInput::isBarred(const Share& share) const {
    return model_->operationCoordinator->isBarred(model_->operationKey(share));
}
// Shared ownership keeps an index alive for a caller even if the model replaces it, but it then
// describes older data, so ask again after a change.
std::shared_ptr<const ShareSearchIndex> AppModelInput::searchIndex() const {
    return model_->searchIndex();
}
std::shared_ptr<const ShareMountIndex> AppModelInput::mountIndex() const {
    return model_->mountIndex();
}

}  // namespace drivlet::ui
