#include "ui/common/qt/window_placement.hpp"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace drivlet::ui {

namespace {

// The frame of `window` as far as it is known. While the window manager makes a window's frame it
// may report one smaller than the window itself (1 x 1 under X11); such a frame is not known yet,
// and the window counts without one: placed for a frame of its own size, it would be put with its
// top-left corner where its centre was meant to be.
QRect knownFrame(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    if (frame.width() >= window->width() && frame.height() >= window->height()) return frame;
    return window->geometry();
}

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
// the active window of the application, if another one is; for one that stays in place, itself.
QWidget* anchorWindow(QWidget* window, Placement placement) {
    if (placement == Placement::inPlace) return window;
    if (QWidget* parent = window->parentWidget()) return parent->window();
    QWidget* active = QApplication::activeWindow();
    return active != nullptr && active != window && active->isVisible() ? active : nullptr;
}

class WindowPlacement final : public QObject {
  public:
    WindowPlacement(QWidget* window, Placement placement, std::chrono::milliseconds settleLimit)
        : QObject(window), window_(window), placement_(placement), settleLimit_(settleLimit) {
        setObjectName(QStringLiteral("windowPlacement"));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            shown_ = true;
            place();
            focusFirstField();
            // The window manager places the window on its own once it is mapped (on a busy
            // machine that may take a while), adds its frame later still, and may move it after
            // that. Until it has, its moves are looked at, and the frame a few times besides,
            // and the frame is put back whole on the screen whenever it is not. Once the window
            // manager has moved or sized the window and it lies whole, the window has settled:
            // whatever moves it after that is the user's own doing, and stands.
            settling_ = true;
            placedByManager_ = false;
            sinceShow_.start();
            QTimer::singleShot(0, this, [this] { place(); });
            for (const int after : kChecksAfterShow)
                QTimer::singleShot(after, this, [this] { keepWhole(); });
            QTimer::singleShot(settleLimit_, this, [this] { keepWhole(); });
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            shown_ = false;
            settling_ = false;
        } else if (event->type() == QEvent::Resize && shown_ && placement_ == Placement::sheet &&
                   !event->spontaneous()) {
            // A sheet that grows (or shrinks) as its content changes stays centred on its
            // window; one the user sizes stays where it is.
            place();
        } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && shown_ &&
                   settling_ && !placing_) {
            // The move that places the frame where it was asked is the answer to our own: the
            // window is looked at again, and settles there once the window manager has placed
            // it before.
            if (event->type() == QEvent::Move && knownFrame(window_).topLeft() == asked_) {
                QTimer::singleShot(0, this, [this] { keepWhole(); });
                return false;
            }
            placedByManager_ = true;
            // Out of the window manager's own event: looked at once it is handled.
            QTimer::singleShot(0, this, [this] { keepWhole(); });
        }
        return false;
    }

    bool settled() const { return shown_ && !settling_; }
    int looks() const { return looks_; }

  private:
    // When the frame is looked at even without a move of the window manager (milliseconds
    // after showing).
    static constexpr int kChecksAfterShow[] = {50, 150, 400, 1000, 2000};

    QRect availableArea(QWidget* anchor) const {
        QScreen* screen = anchor != nullptr ? anchor->screen() : window_->screen();
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        return screen != nullptr ? screen->availableGeometry() : QRect();
    }

    // While the window settles: places it again when its frame is not whole on its screen's
    // free area, and looks again on the next turn; ends the settling once the window manager's
    // placement lies whole, or once it has been awaited for the settle limit.
    void keepWhole() {
        if (!window_ || !shown_ || !window_->isVisible() || !settling_) return;
        ++looks_;
        if (sinceShow_.elapsed() >= settleLimit_.count()) {
            settling_ = false;
            return;
        }
        const QRect available = availableArea(anchorWindow(window_, placement_));
        if (!available.isEmpty() && !available.contains(knownFrame(window_))) {
            place();
            QTimer::singleShot(0, this, [this] { keepWhole(); });
            return;
        }
        // Whole, but not where it was asked to be: the window manager placed it by a size it no
        // longer has (a message box sets its size as it is shown, and the change reaches the
        // window manager after the window was mapped, keeping the corner where it was), or by
        // rules of its own. It goes where it belongs, and is looked at again when the window
        // manager answers, or at the next look.
        if (!available.isEmpty() && !whereAsked(available)) {
            place();
            return;
        }
        // Settled once the window manager has placed it and framed it as it framed the window
        // it belongs to: a frame it adds later may still push it past the edge.
        if (placedByManager_ && framedAsItsAnchor()) settling_ = false;
    }

    // Whether the frame lies where place() puts it, give or take a pixel of rounding.
    bool whereAsked(const QRect& available) const {
        const QPoint off = knownFrame(window_).topLeft() -
                           wantedFrame(anchorWindow(window_, placement_), available).topLeft();
        return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
    }

    // The frame's margins: its own once the window manager has framed it; until then, those of
    // the window it belongs to, so that room for them is kept rather than the frame growing
    // past the area's edge once it has one.
    QSize assumedMargins(const QWidget* anchor) const {
        QSize margins = knownFrame(window_).size() - window_->size();
        if (margins.isNull() && anchor != nullptr) {
            const QSize anchorMargins = knownFrame(anchor).size() - anchor->size();
            if (anchorMargins.width() >= 0 && anchorMargins.height() >= 0) margins = anchorMargins;
        }
        return margins;
    }

    // Where the frame belongs at the window's present size.
    QRect wantedFrame(const QWidget* anchor, const QRect& available) const {
        return placedFrame(window_->size() + assumedMargins(anchor),
                           anchor ? knownFrame(anchor) : QRect(), available);
    }

    bool framedAsItsAnchor() const {
        const QWidget* anchor = anchorWindow(window_, placement_);
        if (anchor == nullptr) return true;
        const QSize margins = knownFrame(window_).size() - window_->size();
        return !margins.isNull() || (knownFrame(anchor).size() - anchor->size()).isNull();
    }

    void place() {
        if (placing_ || !window_) return;
        placing_ = true;
        QWidget* anchor = anchorWindow(window_, placement_);
        const QRect available = availableArea(anchor);
        if (!available.isEmpty()) {
            fit(available.size() - assumedMargins(anchor));
            const QRect placed = wantedFrame(anchor, available);
            asked_ = placed.topLeft();
            if (placed.topLeft() != knownFrame(window_).topLeft()) window_->move(placed.topLeft());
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
    std::chrono::milliseconds settleLimit_;
    QPoint asked_;
    bool shown_ = false;
    bool placing_ = false;
    bool settling_ = false;
    bool placedByManager_ = false;
    int looks_ = 0;
    QElapsedTimer sinceShow_;
};

const WindowPlacement* placementOf(const QWidget* window) {
    return dynamic_cast<const WindowPlacement*>(
        window->findChild<QObject*>(QStringLiteral("windowPlacement"), Qt::FindDirectChildrenOnly));
}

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

void keepOnScreen(QWidget* window, Placement placement, std::chrono::milliseconds settleLimit) {
    new WindowPlacement(window, placement, settleLimit);
}

PlacementProgress placementProgress(const QWidget* window) {
    const WindowPlacement* placement = placementOf(window);
    if (placement == nullptr) return {};
    return {placement->settled(), placement->looks()};
}

}  // namespace drivlet::ui
