#pragma once
// The bar over a selected group's rows: the group's mount summary, "Mount All", "Unmount All"
// and the group actions menu. It follows the app model on the next event-loop turn.

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/signal.hpp"
#include "library/share_group.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"

class QMenu;

namespace drivlet {

class AppModel;

class GroupHeaderBar final : public QWidget {
    Q_OBJECT

  public:
    // Builds the group actions menu (the sidebar's menu of the group) when it is opened.
    using GroupMenuFactory = std::function<QMenu*(const ShareGroup&, QWidget* parent)>;

    GroupHeaderBar(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~GroupHeaderBar() override;

    void setGroup(std::optional<ShareGroup> group);
    void setGroupMenuFactory(GroupMenuFactory factory);
    // Applies the model's state now.
    void refresh();

    QLabel* summaryLabel() const { return summary_; }
    QPushButton* mountAllButton() const { return mountAll_; }
    QPushButton* unmountAllButton() const { return unmountAll_; }
    QToolButton* menuButton() const { return menu_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void scheduleRefresh();
    void updateSymbols();

    std::shared_ptr<AppModel> model_;
    std::optional<ShareGroup> group_;
    GroupMenuFactory menuFactory_;
    QLabel* icon_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* mountAll_ = nullptr;
    QPushButton* unmountAll_ = nullptr;
    QToolButton* menu_ = nullptr;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};
    Connection modelChanged_;
};

}  // namespace drivlet
