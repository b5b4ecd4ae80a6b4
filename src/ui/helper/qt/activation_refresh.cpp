/*
 * Filters the events of a view and of the window holding it, and calls the refresh from there. The
 * window is looked up again each time the view is shown, so the filter follows a view that has
 * changed windows.
 */
#include "ui/helper/qt/activation_refresh.hpp"

#include <QEvent>
#include <QWidget>

namespace drivlet::ui {

ActivationRefresh::ActivationRefresh(QWidget* view, std::function<void()> refresh, OnShow onShow)
    : QObject(view), view_(view), refresh_(std::move(refresh)), onShow_(onShow) {
    view->installEventFilter(this);
}

void ActivationRefresh::watchWindow() {
    QWidget* window = view_->window();
    if (window == window_) return;
    if (window_ != nullptr) window_->removeEventFilter(this);
    window_ = window;
    // A view that is its own window has had the filter since the constructor.
    if (window != view_) window->installEventFilter(this);
}

bool ActivationRefresh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Show) {
        watchWindow();
        if (onShow_ == OnShow::refresh) refresh_();
    } else if (watched == window_ && view_->isVisible()) {
        if (event->type() == QEvent::WindowDeactivate) {
            sawInactive_ = true;
        } else if (event->type() == QEvent::WindowActivate) {
            // The flag is never cleared: under OnShow::skip, each activation after the first seen
            // deactivation refreshes.
            if (onShow_ == OnShow::refresh || sawInactive_) refresh_();
        }
    }
    // Events are only observed, so they still reach their widget.
    return false;
}

}  // namespace drivlet::ui
