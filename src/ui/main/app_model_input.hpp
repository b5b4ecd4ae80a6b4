#pragma once
// The presenters' input over the live app model: every answer is read from the model (and its
// reconnection controller, coordinator and helper controller) when asked, nothing is copied.
// Main thread only. `watch` subscribes to every will-change signal the main window depends on.

#include <functional>
#include <memory>
#include <vector>

#include "base/signal.hpp"
#include "model/app_model.hpp"
#include "ui/main/main_model_input.hpp"

namespace drivlet::ui {

class AppModelInput final : public MainModelInput {
  public:
    explicit AppModelInput(std::shared_ptr<AppModel> model);

    AppModel& model() const { return *model_; }
    const std::shared_ptr<AppModel>& sharedModel() const { return model_; }

    // Calls `willChange` before every change of what this input reports. The callback runs
    // while the old values are still in place: it must only note that a refresh is due.
    std::vector<Connection> watch(std::function<void()> willChange) const;

    const LibraryDocument& library() const override;
    const std::vector<MountRecord>& mountRecords() const override;
    const std::optional<std::string>& statusError() const override;
    const std::map<Uuid, std::string>& operationErrors() const override;
    const std::set<Uuid>& passwordIDs() const override;
    const std::set<std::string>& activeIdentities() const override;
    bool isLoading() const override;
    const std::optional<std::string>& notice() const override;
    bool noticeIsGoodNews() const override;
    const std::optional<std::string>& activityWarning() const override;
    const std::map<Uuid, ReconnectStatus>& statuses() const override;
    const std::map<Uuid, std::string>& lastFailures() const override;
    const std::optional<std::string>& storageWarning() const override;
    bool helperShowsGuidance() const override;
    bool isBusy(const Share& share) const override;
    std::optional<MountOperationKind> operationKind(const Share& share) const override;
    bool isBarred(const Share& share) const override;
    std::shared_ptr<const ShareSearchIndex> searchIndex() const override;
    std::shared_ptr<const ShareMountIndex> mountIndex() const override;

  private:
    std::shared_ptr<AppModel> model_;
};

}  // namespace drivlet::ui
