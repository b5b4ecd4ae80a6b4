#include "ui/common/qt/window_placement.hpp"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace drivlet::ui {

namespace {

bool takesText(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* box = qobject_cast<const QComboBox*>(widget)) return box->isEditable();
    return false;
}

bool canTakeKeyboard(const QWidget* widget, const QWidget* window) {
    return widget->window() == window && widget->isVisibleTo(window) && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The window whose frame a window opens over: a sheet's parent window; for a window of its own,
// the active window of the application, if another one is.
QWidget* anchorWindow(QWidget* window) {
    if (QWidget* parent = window->parentWidget()) return parent->window();
    QWidget* active = QApplication::activeWindow();
    return active != nullptr && active != window && active->isVisible() ? active : nullptr;
}

class WindowPlacement final : public QObject {
  public:
    WindowPlacement(QWidget* window, Placement placement)
        : QObject(window), window_(window), placement_(placement) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            shown_ = true;
            place();
            focusFirstField();
            // The window manager adds its frame once the window is mapped: the frame is
            // placed again when it is known.
            QTimer::singleShot(0, this, [this] { place(); });
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            shown_ = false;
        } else if (event->type() == QEvent::Resize && shown_ && placement_ == Placement::sheet) {
            // A sheet that grows (or shrinks) stays centred on its window.
            place();
        }
        return false;
    }

  private:
    void place() {
        if (placing_ || !window_) return;
        placing_ = true;
        QWidget* anchor = anchorWindow(window_);
        QScreen* screen = anchor != nullptr ? anchor->screen() : window_->screen();
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect available = screen->availableGeometry();
            const QSize frame = window_->frameGeometry().size() - window_->size();
            fit(available.size() - frame);
            const QRect placed = placedFrame(window_->frameGeometry().size(),
                                             anchor ? anchor->frameGeometry() : QRect(), available);
            if (placed.topLeft() != window_->frameGeometry().topLeft())
                window_->move(placed.topLeft());
        }
        placing_ = false;
    }

    // No bigger than `room`: a window of fixed size keeps it fixed at the smaller size.
    void fit(QSize room) {
        room = room.expandedTo(QSize(1, 1));
        const QSize size = window_->size();
        if (size.width() <= room.width() && size.height() <= room.height()) return;
        const QSize fitted = size.boundedTo(room);
        if (window_->minimumSize() == window_->maximumSize()) {
            window_->setFixedSize(fitted);
            return;
        }
        window_->setMinimumSize(window_->minimumSize().boundedTo(fitted));
        window_->resize(fitted);
    }

    void focusFirstField() {
        QWidget* chosen = window_->focusWidget();
        if (chosen != nullptr && canTakeKeyboard(chosen, window_)) return;
        if (QWidget* field = firstField(window_)) field->setFocus(Qt::OtherFocusReason);
    }

    QPointer<QWidget> window_;
    Placement placement_;
    bool shown_ = false;
    bool placing_ = false;
};

}  // namespace

QRect placedFrame(QSize wanted, const QRect& anchor, const QRect& available) {
    const QSize size = wanted.boundedTo(available.size());
    const QRect over = anchor.isEmpty() ? available : anchor;
    QPoint corner(over.x() + (over.width() - size.width()) / 2,
                  over.y() + (over.height() - size.height()) / 2);
    corner.setX(std::clamp(corner.x(), available.left(), available.right() + 1 - size.width()));
    corner.setY(std::clamp(corner.y(), available.top(), available.bottom() + 1 - size.height()));
    return QRect(corner, size);
}

QWidget* firstField(QWidget* window) {
    QWidget* firstList = nullptr;
    for (QWidget* widget = window->nextInFocusChain(); widget != nullptr && widget != window;
         widget = widget->nextInFocusChain()) {
        if (!canTakeKeyboard(widget, window)) continue;
        if (takesText(widget)) return widget;
        if (firstList == nullptr && qobject_cast<QAbstractItemView*>(widget)) firstList = widget;
    }
    return firstList;
}

void keepOnScreen(QWidget* window, Placement placement) {
    new WindowPlacement(window, placement);
}

}  // namespace drivlet::ui
