#pragma once
// The sidebar column: the header (icon and "Drivlet"), the list of scopes and groups with their
// counts, and the settings link. It redraws after every refresh of the main window and writes
// the window's state through SidebarActions; group entries take dragged shares. The rows are
// rebuilt only when the entries or the palette change, not on every refresh of the window.
#include <QListWidget>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/signal.hpp"
#include "base/uuid.hpp"
#include "ui/sidebar/sidebar.hpp"

class QAbstractButton;
class QMenu;

namespace drivlet::ui {

class MainWindowView;

// The list itself: it maps drags over its group entries to the drop rule.
class SidebarList final : public QListWidget {
  public:
    explicit SidebarList(QWidget* parent = nullptr);
    // The group of the entry at a point of the viewport, when it is a group entry.
    std::function<std::optional<Uuid>(const QPoint&)> groupAt;
    std::function<void(bool hovering, const Uuid& groupID)> setDropTarget;
    std::function<bool(const QMimeData*, const Uuid& groupID)> drop;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    std::optional<Uuid> hovered_;
};

class SidebarView final : public QWidget {
  public:
    // `executor` is the window's main executor; `openSettings` opens the settings window.
    SidebarView(MainWindowView& window, MainExecutor& executor, std::function<void()> openSettings,
                QWidget* parent = nullptr);

    // Redraws from the model and the window's state.
    void refresh();

    SidebarList* list() const { return list_; }
    QAbstractButton* addGroupButton() const { return addGroup_; }
    QAbstractButton* addAGroupButton() const { return addAGroup_; }
    QAbstractButton* settingsLink() const { return settings_; }
    const SidebarContent& content() const { return content_; }
    // The context menu of a group entry, built afresh; the caller owns it.
    QMenu* makeGroupMenu(const Uuid& groupID, QWidget* parent);
    // The row of the list showing the group, or -1.
    int rowOfGroup(const Uuid& groupID) const;

  private:
    std::optional<ShareGroup> groupNamed(const Uuid& id) const;
    QWidget* makeRow(const SidebarEntry& entry);
    void selectCurrentScope();

    MainWindowView& window_;
    SidebarActions actions_;
    SidebarContent content_;
    SidebarList* list_;
    QWidget* groupsHeader_ = nullptr;
    QAbstractButton* addGroup_;
    QAbstractButton* addAGroup_;
    QAbstractButton* settings_;
    std::vector<std::optional<ShareScope>> rowScopes_;
    bool rebuilding_ = false;
    // The palette the rows were built with: their colours are baked into the row widgets.
    std::optional<QPalette> builtPalette_;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
