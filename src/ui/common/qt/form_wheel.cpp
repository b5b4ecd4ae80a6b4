#include "ui/common/qt/form_wheel.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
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
    explicit FormWheel(QWidget* control) : QObject(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || control->hasFocus()) return false;
        // The area scrolls by the turn; the control never sees it. Handed over explicitly
        // rather than by ignoring it, so that a turn the application sends itself (which Qt
        // does not pass on to parents) scrolls the form too. In a form that does not scroll
        // the turn does nothing at all.
        if (QAbstractScrollArea* area = scrollingAreaAround(control))
            QCoreApplication::sendEvent(area->viewport(), event);
        event->accept();
        return true;
    }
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
