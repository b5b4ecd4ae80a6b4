/*
 * Keeps a QMenu in step with the app model. Each refresh reads the model into a fresh item list;
 * if that has the same shape as the list last drawn, the existing actions are altered, otherwise
 * the menu is cleared and built again. The drawn list and the map from identifiers to actions
 * describe what the menu holds now, so they must change together with it. Clicks travel the other
 * way, carrying just an identifier.
 */
#include "ui/menu/qt/mount_menu_view.hpp"

#include <QAction>
#include <QKeySequence>

#include "model/app_model.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/symbol_icon.hpp"

namespace drivlet::ui {

namespace {

// Two lists draw the same actions when their kinds and identifiers match item for item.
bool sameShape(const std::vector<MountMenuItem>& a, const std::vector<MountMenuItem>& b) {
    // Titles, enabling and symbols are left out on purpose: apply can change those on an existing
    // action, whereas a new, missing or moved item needs a rebuild.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].identifier != b[i].identifier) return false;
        if (!sameShape(a[i].children, b[i].children)) return false;
    }
    return true;
}

}  // namespace

MountMenuView::MountMenuView(QMenu* menu, std::shared_ptr<AppModel> model, MainExecutor& executor,
                             MountMenuActions::Window window)
    : QObject(menu),
      menu_(menu),
      model_(model),
      executor_(executor),
      actions_(*model, std::move(window)) {
    connect(menu, &QMenu::aboutToShow, this, [this] {
        open_ = true;
        refresh();
    });
    connect(menu, &QMenu::aboutToHide, this, [this] { open_ = false; });
    subscription_ = model->objectWillChange.connect([this] { modelWillChange(); });
}

QString MountMenuView::menuText(const std::string& title) {
    // Qt takes a single "&" as a mnemonic mark, so "R&D" is passed as "R&&D" to be shown as "R&D".
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void MountMenuView::modelWillChange() {
    // Only an open menu follows the model; a closed one is rebuilt when it is about to show.
    if (refreshPosted_ || menu_ == nullptr || !open_) return;
    // Further changes before the posted call runs are covered by it: three announcements in one
    // turn cause one refresh.
    refreshPosted_ = true;
    // The change has not happened yet: read the model on the next turn of the loop.
    executor_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        // The view may be destroyed between posting and running. This test must come before any
        // member is touched, since alive_ expires with the view and the captured this would then
        // dangle.
        if (alive.expired()) return;
        // Cleared before refreshing, so a change announced during the refresh can post another
        // one.
        refreshPosted_ = false;
        // The menu may have closed in the meantime; the next aboutToShow then brings it up to
        // date.
        if (menu_ != nullptr && open_) refresh();
    });
}

void MountMenuView::refresh() {
    const auto model = model_.lock();
    if (!model || menu_ == nullptr) return;
    std::vector<MountMenuItem> items = buildMountMenu(MountMenuInputs::read(*model));
    // Nothing has been drawn the first time, so that call goes on to build.
    if (!shown_.empty() && sameShape(items, shown_)) {
        update(items);
    } else {
        menu_->clear();
        byIdentifier_.clear();
        build(menu_, items);
    }
    shown_ = std::move(items);
}

void MountMenuView::build(QMenu* menu, const std::vector<MountMenuItem>& items) {
    for (const MountMenuItem& item : items) {
        QAction* action = nullptr;
        switch (item.kind) {
            case MountMenuItem::Kind::separator:
                menu->addSeparator();
                // Separators have no identifier and no state to apply, so they skip the common
                // steps after the switch.
                continue;
            case MountMenuItem::Kind::submenu: {
                QMenu* submenu = menu->addMenu(menuText(item.title));
                build(submenu, item.children);
                // In its parent menu a submenu is represented by this action, through which its
                // title and enabling are set later.
                action = submenu->menuAction();
                break;
            }
            case MountMenuItem::Kind::text:
            case MountMenuItem::Kind::action:
                action = menu->addAction(menuText(item.title));
                if (item.kind == MountMenuItem::Kind::action) {
                    // The identifier is captured by value because the item list does not outlive
                    // the drawing of the next one.
                    connect(action, &QAction::triggered, this,
                            [this, identifier = item.identifier] {
                                // While a file chooser is up the application takes no input. A
                                // panel that shows this menu itself sends its clicks over the
                                // session bus, past every input filter, as the item's trigger.
                                if (fileChooserIsUp()) return;
                                actions_.trigger(identifier);
                            });
                }
                break;
        }
        action->setData(QString::fromStdString(item.identifier));
        if (item.shortcut)
            action->setShortcut(QKeySequence(QString::fromStdString(*item.shortcut)));
        apply(action, item);
        // One map serves the menu and its submenus, so identifiers must be unique across all
        // levels; a repeated one would leave the earlier action without updates.
        byIdentifier_[item.identifier] = action;
    }
}

void MountMenuView::update(const std::vector<MountMenuItem>& items) {
    for (const MountMenuItem& item : items) {
        if (item.kind == MountMenuItem::Kind::separator) continue;
        const auto found = byIdentifier_.find(item.identifier);
        // The QPointer turns null if its action has been deleted, and such an item is passed over.
        if (found == byIdentifier_.end() || found->second == nullptr) continue;
        apply(found->second, item);
        update(item.children);
    }
}

void MountMenuView::apply(QAction* action, const MountMenuItem& item) {
    const QString text = menuText(item.title);
    if (action->text() != text) action->setText(text);
    action->setEnabled(item.enabled);
    const QString symbol = item.symbol ? QString::fromStdString(*item.symbol) : QString();
    // The symbol's name is kept on the action because an icon cannot be compared with a name. The
    // icon is made anew only when the name changes, as from "externaldrive" to "eject"; an unset
    // property reads as empty, which matches an item without a symbol.
    if (action->property("symbol").toString() != symbol) {
        action->setProperty("symbol", symbol);
        action->setIcon(item.symbol
                            ? SymbolIcon::icon(*item.symbol, menu_->palette().color(QPalette::Text))
                            : QIcon());
    }
}

}  // namespace drivlet::ui
