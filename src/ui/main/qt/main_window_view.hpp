#pragma once
// The main window's content: a split view with the sidebar column on the left (200 to 280 wide,
// 230 at first; the user may collapse it) and the detail column on the right, under a toolbar
// holding the scope's title, the share count, the toolbar entries and the "Search shares" field.
// It is at least 960 by 520 (760 wide while the sidebar is collapsed), or as much of that as its
// window can give it inside its screen's free area: a small screen at a large text scale holds
// less, and the window then opens whole, its columns sharing what room there is.
//
// It owns the window's state (MainViewState, held strongly only here: closing the window ends
// it) and reads the app model through AppModelInput. Any will-change notice of the model or the
// state marks the view dirty, and one refresh runs on the next turn of the main executor: it
// runs the change observers, recomputes the derived values, updates what this view draws, applies
// the appearance to the window, and sends `refreshed` for the parts that other views fill in
// (sidebar, table, toolbar entries, bottom bar), which read values() and state() then.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "model/app_model.hpp"
#include "platform/settings/user_defaults.hpp"
#include "ui/main/app_model_input.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/main_view_values.hpp"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSplitter;

namespace drivlet::ui {

class DetailColumnView;

class MainWindowView final : public QWidget {
  public:
    static constexpr int sidebarMinimumWidth = 200;
    static constexpr int sidebarIdealWidth = 230;
    static constexpr int sidebarMaximumWidth = 280;
    static constexpr int minimumWidth = 960;
    static constexpr int collapsedMinimumWidth = 760;
    static constexpr int minimumHeight = 520;

    // `defaults` keeps the persisted settings; the application passes the one store of the
    // process. The executor runs the refreshes.
    MainWindowView(std::shared_ptr<AppModel> model, MainExecutor& executor,
                   std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent = nullptr);
    ~MainWindowView() override;

    MainViewState& state() const { return *state_; }
    const std::shared_ptr<MainViewState>& sharedState() const { return state_; }
    const AppModelInput& input() const { return input_; }
    AppModel& model() const { return input_.model(); }
    // The main thread's executor, for the window's tasks.
    MainExecutor& executor() const { return executor_; }
    // The derived values as of the last refresh.
    const MainViewValues& values() const { return values_; }

    // The sidebar column's content; the view takes ownership.
    void setSidebarWidget(QWidget* widget);
    // Appends one entry to the toolbar, left of the search field, in call order.
    void addToolbarEntry(QWidget* widget);
    DetailColumnView* detailColumn() const { return detail_; }

    QSplitter* splitter() const { return splitter_; }
    QWidget* sidebarColumn() const { return sidebar_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLineEdit* searchField() const { return search_; }

    // Runs the refresh at once (a pending one is then skipped).
    void refreshNow();
    bool isRefreshPending() const { return dirty_; }

    // Sent after every refresh.
    Signal<> refreshed;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void markDirty();
    void applyLeastSize();
    void applyWindowLook();
    void updateControlActiveState();
    void applyColumnVisibility();
    void splitterMoved();

    AppModelInput input_;
    MainExecutor& executor_;
    std::shared_ptr<MainViewState> state_;
    MainViewChangeObserver observer_;
    MainViewValues values_;
    std::vector<Connection> connections_;
    bool dirty_ = false;
    std::optional<std::string> appliedAppearance_;
    QWidget* lookWindow_ = nullptr;

    QSplitter* splitter_;
    QWidget* sidebar_;
    QWidget* detailPane_;
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* entries_;
    QLineEdit* search_;
    DetailColumnView* detail_;
};

}  // namespace drivlet::ui
