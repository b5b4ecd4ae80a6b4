#pragma once
// The tray icon's menu, drawn from MountMenu's items: built afresh each time it is about to show,
// and while open updated in place (coalesced to one update per event-loop turn) whenever the app
// model announces a change. Open means from aboutToShow to aboutToHide: a tray that shows the
// menu itself over D-Bus announces both, though the widget is never shown. Names keep their "&"
// (no mnemonics), text lines are disabled actions, and every click goes to MountMenuActions,
// except while a file chooser is up, when the application takes no input.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "ui/menu/mount_menu.hpp"

class QAction;

namespace drivlet::ui {

class MountMenuView final : public QObject {
    Q_OBJECT
  public:
    // The menu stays the caller's; the view lives no longer than it (it is the menu's child).
    MountMenuView(QMenu* menu, std::shared_ptr<AppModel> model, MainExecutor& executor,
                  MountMenuActions::Window window);

    // Reads the model and redraws the menu now.
    void refresh();

    // The text a title is shown with: every "&" doubled.
    static QString menuText(const std::string& title);

  private:
    void modelWillChange();
    void build(QMenu* menu, const std::vector<MountMenuItem>& items);
    void update(const std::vector<MountMenuItem>& items);
    void apply(QAction* action, const MountMenuItem& item);

    QPointer<QMenu> menu_;
    std::weak_ptr<AppModel> model_;
    MainExecutor& executor_;
    MountMenuActions actions_;
    Connection subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool refreshPosted_ = false;
    bool open_ = false;
    std::vector<MountMenuItem> shown_;
    std::map<std::string, QPointer<QAction>> byIdentifier_;
};

}  // namespace drivlet::ui
