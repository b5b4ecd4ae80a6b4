/*
 * Forwards the sheets' reads and actions to one shared app model and keeps no copy of the requests
 * or the flag. Setters and unmount operations are plain calls on the model, while the two
 * deletions are spawned as tasks on its executor.
 */
#include "ui/sheets/app_model_presentation.hpp"

#include "base/task.hpp"

namespace drivlet::ui {

// The reference leads into the model's own property, so copy the request before setting a new one
// if the old value is still needed.
const std::optional<ForceUnmountRequest>& AppModelPresentation::forceRequest() const {
    return model_->forceRequest.value();
}
const std::optional<ForceUnmountRequest>& AppModelPresentation::busyRequest() const {
    return model_->busyRequest.value();
}
bool AppModelPresentation::showForceConfirmation() const {
    return model_->showForceConfirmation.value();
}
void AppModelPresentation::setForceRequest(std::optional<ForceUnmountRequest> request) {
    model_->forceRequest.set(std::move(request));
}
void AppModelPresentation::setBusyRequest(std::optional<ForceUnmountRequest> request) {
    model_->busyRequest.set(std::move(request));
}
void AppModelPresentation::setShowForceConfirmation(bool show) {
    model_->showForceConfirmation.set(show);
}
void AppModelPresentation::unmountShares(std::vector<Share> shares) {
    model_->unmountShares(std::move(shares));
}
void AppModelPresentation::confirmForceUnmount() {
    model_->confirmForceUnmount();
}
// The share is moved into the task, so the caller's value may go away while the deletion runs.
void AppModelPresentation::deleteShare(Share share) {
    spawn(model_->executor(), model_->deleteShare(std::move(share)));
}
void AppModelPresentation::deleteGroup(ShareGroup group) {
    spawn(model_->executor(), model_->deleteGroup(std::move(group)));
}

}  // namespace drivlet::ui
