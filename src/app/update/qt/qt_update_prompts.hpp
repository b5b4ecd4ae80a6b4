#pragma once
// The release updater's dialogs as window-modal-free message boxes: the offer of a newer
// release ("Install", "Skip This Version", "Later"), the result of a check the user asked for,
// and the reason a check failed.

#include <QPointer>
#include <QWidget>

#include "platform/update/update_prompts.hpp"

namespace drivlet {

class QtUpdatePrompts final : public platform::UpdatePrompts {
  public:
    // `parent` may be null: the boxes are then windows of their own.
    explicit QtUpdatePrompts(QWidget* parent = nullptr) : parent_(parent) {}

    void offerUpdate(const platform::ReleaseOffer& offer,
                     std::function<void(platform::UpdateChoice)> reply) override;
    void showUpToDate(const std::string& currentVersion) override;
    void showFailure(const std::string& description) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace drivlet
