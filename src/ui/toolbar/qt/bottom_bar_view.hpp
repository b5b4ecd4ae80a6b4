#pragma once
// The detail column's bottom bar: a divider, then "N of M shares mounted" (or "Mount status
// unavailable") in the caption font and the secondary colour, and, while an operation or barrier
// holds a library share, a small progress indicator with a link-style "Cancel" that cancels the
// model's tracked operations. Counts use the view's locale.

#include <QWidget>
#include <vector>

#include "base/signal.hpp"
#include "ui/toolbar/bottom_bar.hpp"

class QLabel;
class QProgressBar;
class QToolButton;

namespace drivlet::ui {

class MainWindowView;

class BottomBarView final : public QWidget {
    Q_OBJECT

  public:
    explicit BottomBarView(MainWindowView& window, QWidget* parent = nullptr);
    ~BottomBarView() override;

    void refresh();

    const BottomBar& content() const { return content_; }
    QLabel* summaryLabel() const { return summary_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QToolButton* cancelButton() const { return cancel_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void updateLook();

    MainWindowView& window_;
    BottomBar content_;
    QLabel* summary_;
    QProgressBar* progress_;
    QToolButton* cancel_;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
