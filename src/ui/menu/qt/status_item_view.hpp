#pragma once
// Keeps the menu-bar item's picture (a monochrome symbol) and its tooltip, the spoken label,
// in step with the app model: one update per event-loop turn after the model announces changes.

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "ui/menu/status_label.hpp"

namespace drivlet::ui {

class StatusItemView final : public QObject {
    Q_OBJECT
  public:
    StatusItemView(QSystemTrayIcon* item, std::shared_ptr<AppModel> model, MainExecutor& executor);

    void refresh();
    const StatusLabel& shown() const { return shown_; }

    // The symbol as the menu bar draws it: a mask the system tints.
    static QIcon statusIcon(const std::string& symbol);

  private:
    QPointer<QSystemTrayIcon> item_;
    std::weak_ptr<AppModel> model_;
    MainExecutor& executor_;
    Connection subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool refreshPosted_ = false;
    StatusLabel shown_;
};

}  // namespace drivlet::ui
