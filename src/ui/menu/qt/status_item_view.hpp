#pragma once
// Keeps the tray icon's picture (the status symbol) and its tooltip, the spoken label, in step
// with the app model: one update per event-loop turn after the model announces changes.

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

    // The symbol as the tray shows it. Panels may be light or dark and nothing tints the icon
    // for them, so the glyph is black inside a white outline: one of the two stands out
    // from any panel.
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
