#pragma once
// The share table: the sorted visible shares of the window's state with their painted controls,
// single selection bound to the state's selected share and kept by id across updates, header
// clicks that change the sort order, double-click to edit, the row menu, and drag and drop
// within a group. It follows the app model's and the state's changes on the next event-loop
// turn and stores nothing of its own.

#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "base/signal.hpp"
#include "platform/desktop/workspace.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"
#include "ui/main/share_sort_ranks.hpp"
#include "ui/table/qt/share_row_delegate.hpp"
#include "ui/table/qt/share_table_model.hpp"
#include "ui/table/share_row_menu.hpp"
#include "ui/table/share_table_host.hpp"

namespace drivlet {

class AppModel;

class ShareTableView final : public QWidget {
    Q_OBJECT

  public:
    // Column widths: Name at least 180 (260 to start with) and stretching, the others fixed;
    // Status at least 145, more where the font needs it for the cell's own words.
    static constexpr int nameMinimumWidth = 180;
    static constexpr int nameIdealWidth = 260;
    static constexpr int serverWidth = 125;
    static constexpr int statusWidth = 145;
    static constexpr int actionsWidth = 175;

    ShareTableView(std::shared_ptr<AppModel> model, ShareTableHost& host,
                   std::shared_ptr<platform::Workspace> workspace, QWidget* parent = nullptr);
    ~ShareTableView() override;

    QTableView* table() const { return table_; }
    ShareTableModel* rows() const { return rows_; }
    ShareRowDelegate* delegate() const { return delegate_; }

    // Applies the latest state now instead of on the next turn.
    void refresh();

    // Where a control of a row is drawn, in the viewport's coordinates; empty when the row has
    // no such control.
    QRect controlRect(int row, RowControl control) const;

    // The row menu of a share (the context menu and the actions menu's content); its owner
    // deletes it once it closed.
    QMenu* makeShareRowMenu(const Share& share, QWidget* parent);
    // The menu shown last while it is open.
    QMenu* openMenu() const { return openMenu_; }

    // The table's primary action over the identifiers of the rows it applies to.
    void openSelectedShare(const std::set<Uuid>& rowIDs);

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void scheduleRefresh();
    void applySortIndicator();
    void syncSelection();
    void selectionDidChange();
    void headerClicked(int section);
    void controlClicked(int row, RowControl control, QRect rect);
    void showMenu(QMenu* menu, QPoint globalPosition);
    void runMenuAction(ShareRowMenuAction action, const Share& share);
    void sharesDropped(const std::vector<ui::ShareGroupDragItem>& items, const Share& target);
    std::optional<Share> libraryShare(const Uuid& id) const;
    // Whether a row's control lies at `at` in the viewport's coordinates, enabled or not.
    bool isOnControl(QPoint at) const;

    std::shared_ptr<AppModel> model_;
    ShareTableHost& host_;
    std::shared_ptr<platform::Workspace> workspace_;
    QTableView* table_ = nullptr;
    ShareTableModel* rows_ = nullptr;
    ShareRowDelegate* delegate_ = nullptr;
    QPointer<QMenu> openMenu_;
    std::optional<ShareGroup> selectedGroup_;
    ui::ShareSortRanks ranks_;
    // What the rows shown were computed from; the same inputs keep them and only re-read the
    // drawn rows' facts (the model announces a change every few seconds while it polls).
    struct RowsKey {
        std::shared_ptr<const void> library;
        std::shared_ptr<const void> mounts;  // only for the scope `mounted`
        bool statusAvailable = true;
        std::optional<ShareScope> scope;
        std::string search;
        std::vector<ShareComparator> sortOrder;
        friend bool operator==(const RowsKey&, const RowsKey&) = default;
    };
    std::optional<RowsKey> rowsKey_;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};
    bool syncingSelection_ = false;
    std::vector<Connection> connections_;
};

}  // namespace drivlet
