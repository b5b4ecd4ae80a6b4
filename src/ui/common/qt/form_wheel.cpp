#include "ui/common/qt/form_wheel.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>

namespace drivlet::ui {

namespace {

QAbstractScrollArea* scrollingAreaAround(const QWidget* control) {
    for (QWidget* ancestor = control->parentWidget(); ancestor != nullptr;
         ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) return area;
        if (ancestor->isWindow()) break;
    }
    return nullptr;
}

class FormWheel final : public QObject {
  public:
    explicit FormWheel(QWidget* control) : QObject(control), control_(control) {
        connect(qApp, &QApplication::focusChanged, this, &FormWheel::focusMoved);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A click on the control is the user's choice of it, wherever the keyboard was.
        if (event->type() == QEvent::MouseButtonPress) chosen_ = true;
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || (chosen_ && control->hasFocus())) return false;
        // The area scrolls by the turn; the control never sees it. Handed over explicitly
        // rather than by ignoring it, so that a turn the application sends itself (which Qt
        // does not pass on to parents) scrolls the form too. In a form that does not scroll
        // the turn does nothing at all.
        if (QAbstractScrollArea* area = scrollingAreaAround(control))
            QCoreApplication::sendEvent(area->viewport(), event);
        event->accept();
        return true;
    }

  private:
    // The control itself, or what takes the keyboard for it (a spin box's line edit).
    bool isOurs(const QWidget* widget) const {
        return widget != nullptr && (widget == control_ || control_->isAncestorOf(widget));
    }
    // Whether the focus went to or came from another window: the control's own drop-down list,
    // or another window while this one is not the active one. What the user chose stays.
    bool isElsewhere(const QWidget* widget) const {
        return widget == nullptr || widget->window() != control_->window();
    }

    // The user gives the control the keyboard by moving it there from where it was (Tab, a
    // shortcut) or by clicking it. The keyboard also lands there by itself when the control that
    // had it is hidden or turned off (a button that gives way to a progress row); the user then
    // never chose this control, and a wheel turn on the way down the form must not change its
    // value.
    void focusMoved(QWidget* old, QWidget* now) {
        if (isOurs(now) && !isOurs(old)) {
            if (!isElsewhere(old)) chosen_ = old->isVisible() && old->isEnabled();
        } else if (isOurs(old) && !isOurs(now) && !isElsewhere(now)) {
            chosen_ = false;
        }
    }

    QPointer<QWidget> control_;
    bool chosen_ = false;
};

}  // namespace

void scrollFormOnWheel(QWidget* control) {
    // Once per control, however often a form asks.
    static const char* const guarded = "drivletScrollsFormOnWheel";
    if (control == nullptr || control->property(guarded).toBool()) return;
    control->setProperty(guarded, true);
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new FormWheel(control));
}

void scrollFormOnWheelOverControls(QWidget* form) {
    for (QComboBox* box : form->findChildren<QComboBox*>()) scrollFormOnWheel(box);
    for (QAbstractSpinBox* box : form->findChildren<QAbstractSpinBox*>()) scrollFormOnWheel(box);
}

}  // namespace drivlet::ui
