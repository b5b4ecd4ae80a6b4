#pragma once
// The sidebar column: the header (icon and "Drivlet"), the list of scopes and groups with their
// counts, and the settings link. It redraws after every refresh of the main window and writes
// the window's state through SidebarActions; group entries take dragged shares.
//
// The list is a model and a delegate: an entry is a row of the model, painted when it is in
// view, so a library of hundreds of groups holds no widget per group. Only the two section
// headers and the "Add a group" button are widgets. A refresh that changes some entries
// announces just those rows; a change of which rows there are resets the model.
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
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

// The rows of the list, from the sidebar's content: "Library", its two entries, "Groups", one
// entry per group, and the "Add a group" button while there are no groups.
class SidebarListModel final : public QAbstractListModel {
  public:
    enum class RowKind { libraryHeader, entry, groupsHeader, addGroupButton };
    enum Role {
        SymbolRole = Qt::UserRole + 1,  // QString
        CountRole,                      // QString, invalid without a badge
        AccentedRole,                   // bool
        TargetedRole,                   // bool
        ShareAddedRole,                 // bool
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows `content`; true when the rows themselves changed and the model was reset.
    bool show(const SidebarContent& content);
    // The size of a row that shows a widget (a header or the button) rather than an entry.
    void setWidgetRowSize(int row, QSize size);

    RowKind kindAt(int row) const;
    const SidebarEntry* entryAt(int row) const;
    // The row of the entry with this scope, or -1.
    int rowOf(const ShareScope& scope) const;

  private:
    struct Row {
        RowKind kind;
        std::optional<SidebarEntry> entry;
        QSize widgetSize;
    };
    static std::vector<Row> rowsOf(const SidebarContent& content);

    std::vector<Row> rows_;
};

// Paints an entry: its symbol, title, count badge, the "Share added" mark and the drop
// highlight, in the colours of the list's palette at the time of painting.
class SidebarDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The entry's insets: 6 points left and right, 4 above and below; 9 between its parts.
    static constexpr int horizontalInset = 6;
    static constexpr int verticalInset = 4;
    static constexpr int spacing = 9;
    static constexpr int symbolSize = 16;
};

// The list itself: it maps drags over its group entries to the drop rule.
class SidebarList final : public QListView {
  public:
    explicit SidebarList(QWidget* parent = nullptr);
    // The group of the entry at a point of the viewport, when it is a group entry.
    std::function<std::optional<Uuid>(const QPoint&)> groupAt;
    std::function<void(bool hovering, const Uuid& groupID)> setDropTarget;
    std::function<bool(const QMimeData*, const Uuid& groupID)> drop;

    // The current row, or -1.
    int currentRow() const;
    void setCurrentRow(int row);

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
    SidebarListModel* listModel() const { return rows_; }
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
    // The widgets of the header and button rows, made again after each reset of the model.
    void placeRowWidgets();
    void selectCurrentScope();

    MainWindowView& window_;
    SidebarActions actions_;
    SidebarContent content_;
    SidebarListModel* rows_;
    SidebarList* list_;
    QAbstractButton* addGroup_ = nullptr;
    QAbstractButton* addAGroup_ = nullptr;
    QAbstractButton* settings_;
    bool rebuilding_ = false;
    bool shown_ = false;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
