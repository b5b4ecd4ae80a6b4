#pragma once
// The launch-at-login row of the General settings: the switch, what to do while approval is
// pending or why the switch is off, the last error, and the note on automatic reconnection.
// Refreshes the controller when shown and whenever its window becomes active again.

#include <QWidget>
#include <memory>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "model/login_item_controller.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace drivlet {

class LoginSettingsView final : public QWidget {
    Q_OBJECT
  public:
    LoginSettingsView(std::shared_ptr<LoginItemController> controller, MainExecutor& executor,
                      QWidget* parent = nullptr);

    void redraw();

  private:
    std::shared_ptr<LoginItemController> controller_;
    MainExecutor& executor_;
    std::vector<Connection> subscriptions_;
    ::drivlet::ui::CoalescedRefresh redrawLater_{this, [this] { redraw(); }};

    QCheckBox* toggle_;
    QWidget* approvalRow_;
    QPushButton* openSettings_;
    QLabel* statusText_;
    QLabel* errorText_;
};

}  // namespace drivlet
