#pragma once
// Runs a refresh for a view that mirrors a registration kept by the system: when the view is
// shown (unless asked not to) and each time its window becomes active again. A window turning
// inactive refreshes nothing, and nothing polls.

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace drivlet::ui {

class ActivationRefresh final : public QObject {
  public:
    enum class OnShow { refresh, skip };

    // Watches `view` (and whichever window holds it); lives as the view's child.
    ActivationRefresh(QWidget* view, std::function<void()> refresh, OnShow onShow);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watchWindow();

    QWidget* view_;
    QPointer<QWidget> window_;
    std::function<void()> refresh_;
    OnShow onShow_;
    // With OnShow::skip, the activation that comes with showing the window is not a change.
    bool sawInactive_ = false;
};

}  // namespace drivlet::ui
