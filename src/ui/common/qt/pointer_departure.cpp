/*
 * Runs a callback once the pointer is outside a widget. await() starts a repeating timer and looks
 * at once. Timer ticks and the widget's Leave and Hide events lead to the same check, and the
 * running timer is itself the waiting state.
 */
#include "ui/common/qt/pointer_departure.hpp"

#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace drivlet::ui {

namespace {
constexpr int kLookAgainMilliseconds = 150;
}

bool pointerRestsOn(const QWidget* area) {
    if (area == nullptr || !area->isVisible()) return false;
    return area->rect().contains(area->mapFromGlobal(QCursor::pos()));
}

PointerDeparture::PointerDeparture(QWidget* area, std::function<void()> departed)
    : QObject(area), area_(area), departed_(std::move(departed)), poll_(new QTimer(this)) {
    setObjectName(QStringLiteral("pointerDeparture"));
    poll_->setInterval(kLookAgainMilliseconds);
    connect(poll_, &QTimer::timeout, this, [this] { check(); });
    area_->installEventFilter(this);
}

void PointerDeparture::await() {
    poll_->start();
    // The timer must already run here, since check() does nothing unless waiting.
    check();
}

void PointerDeparture::cancel() {
    poll_->stop();
}

bool PointerDeparture::waiting() const {
    return poll_->isActive();
}

bool PointerDeparture::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && waiting() &&
        (event->type() == QEvent::Leave || event->type() == QEvent::Hide))
        check();
    return QObject::eventFilter(watched, event);
}

void PointerDeparture::check() {
    if (!waiting()) return;
    ++looks_;
    if (pointerRestsOn(area_)) return;
    // Stopped before the callback runs, so the callback may call await() again.
    poll_->stop();
    departed_();
}

}  // namespace drivlet::ui
