#pragma once
// The mount-folder helper's section of the General settings: its switch with help, what an
// administrator does when the helper is blocked, what the system says about a state the user
// cannot act on, the version sentence and the last error. Follows the controller's published
// fields; refreshes the controller when shown and whenever its window becomes active again.

#include <QWidget>
#include <memory>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"

class QCheckBox;
class QLabel;

namespace drivlet::ui {

class InfoControl;

class MountFolderHelperSettingsView final : public QWidget {
    Q_OBJECT
  public:
    MountFolderHelperSettingsView(std::shared_ptr<MountFolderHelperController> controller,
                                  MainExecutor& executor, QWidget* parent = nullptr);

    // Redraws from the controller now.
    void redraw();

  private:
    void toggled(bool on);

    std::shared_ptr<MountFolderHelperController> controller_;
    MainExecutor& executor_;
    std::vector<Connection> subscriptions_;
    ::drivlet::ui::CoalescedRefresh redrawLater_{this, [this] { redraw(); }};

    InfoControl* control_;
    QCheckBox* toggle_;
    QLabel* approvalText_;
    QLabel* statusText_;
    QLabel* versionText_;
    QLabel* errorText_;
};

}  // namespace drivlet::ui
