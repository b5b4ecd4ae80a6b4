#pragma once
// What the detail column shows instead of the table when no share is visible: the search's "no
// results" view for a search text, the scope `mounted`'s own view (its words and button follow
// whether mount status is known), or the library's empty state, which the window supplies.
// Also the loading view shown while the library is first read.

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <memory>

#include "base/signal.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet {

class AppModel;

class ShareEmptyStateView final : public QWidget {
    Q_OBJECT

  public:
    ShareEmptyStateView(std::shared_ptr<AppModel> model, std::shared_ptr<ui::MainViewState> state,
                        QWidget* parent = nullptr);
    ~ShareEmptyStateView() override;

    // The library's empty state (the window's), shown for every scope but `mounted`.
    void setLibraryEmptyState(QWidget* view);
    void refresh();

    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    QPushButton* actionButton() const { return action_; }
    // The page that shows now: "search", "mounted" or "library".
    QString currentPage() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void scheduleRefresh();
    void updateColours();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<ui::MainViewState> state_;
    QStackedWidget* pages_ = nullptr;
    QWidget* unavailable_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* action_ = nullptr;
    QWidget* library_ = nullptr;
    QString page_;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};
    std::vector<Connection> connections_;
};

class ShareLoadingView final : public QWidget {
    Q_OBJECT

  public:
    explicit ShareLoadingView(QWidget* parent = nullptr);
};

}  // namespace drivlet
