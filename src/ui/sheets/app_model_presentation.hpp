#pragma once
// The presentations' view of the live app model: every read goes to the model when asked, every
// write is the model's own operation.

#include <memory>

#include "model/app_model.hpp"
#include "ui/main/app_model_input.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::ui {

class AppModelPresentation final : public PresentationModel {
  public:
    explicit AppModelPresentation(std::shared_ptr<AppModel> model)
        : model_(model), input_(std::move(model)) {}

    AppModel& model() const { return *model_; }

    const MainModelInput& input() const override { return input_; }
    const std::optional<ForceUnmountRequest>& forceRequest() const override;
    const std::optional<ForceUnmountRequest>& busyRequest() const override;
    bool showForceConfirmation() const override;
    void setForceRequest(std::optional<ForceUnmountRequest> request) override;
    void setBusyRequest(std::optional<ForceUnmountRequest> request) override;
    void setShowForceConfirmation(bool show) override;
    void unmountShares(std::vector<Share> shares) override;
    void confirmForceUnmount() override;
    void deleteShare(Share share) override;
    void deleteGroup(ShareGroup group) override;

  private:
    std::shared_ptr<AppModel> model_;
    AppModelInput input_;
};

}  // namespace drivlet::ui
