/*
 * Filters the application's events at two levels for as long as an instance lives. The Qt filter
 * swallows input events, and the native filter swallows the window manager's close request before
 * Qt can turn it into a close event. The constructor looks up the X atoms before it installs the
 * filters, and needs the application object to exist already; the destructor needs it still there.
 */
#include "ui/chooser/host/qt/chooser_input_drop.hpp"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>
#include <utility>

#include "ui/chooser/host/qt/x_atom.hpp"

namespace drivlet::ui {

namespace {

// A count, not a flag, so that with overlapping instances active() stays true until the last has
// gone. It has no lock, so instances must be made and destroyed on one thread.
int& inPlace() {
    static int count = 0;
    return count;
}

}  // namespace

ChooserInputDrop::ChooserInputDrop(std::function<void()> whenSought)
    : whenSought_(std::move(whenSought)) {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    if (x11 != nullptr && x11->connection() != nullptr) {
        protocols_ = xAtomNamed(x11->connection(), "WM_PROTOCOLS");
        deleteWindow_ = xAtomNamed(x11->connection(), "WM_DELETE_WINDOW");
    }
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
    ++inPlace();
}

ChooserInputDrop::~ChooserInputDrop() {
    --inPlace();
    QCoreApplication::instance()->removeNativeEventFilter(this);
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ChooserInputDrop::active() {
    return inPlace() > 0;
}

bool ChooserInputDrop::eventFilter(QObject* watched, QEvent* event) {
    (void)watched;
    switch (event->type()) {
        // Reported but let through, so that Qt's own record of the active window stays right.
        case QEvent::WindowActivate:
            if (whenSought_) whenSought_();
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            if (whenSought_) whenSought_();
            return true;
        // Dropped without a call to whenSought_: the press has already made it, and typing or
        // moving the mouse is not looking for the dialog.
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:  // text an input method composed from the keys
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

bool ChooserInputDrop::nativeEventFilter(const QByteArray& eventType, void* message,
                                         qintptr* result) {
    (void)result;
    // Off X the atoms stay 0, which equals XCB_ATOM_NONE, so nothing is dropped here.
    if (deleteWindow_ == XCB_ATOM_NONE || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client: a close request arrives as 161 (33 +
    // 128), and the mask gives back 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    // Other WM_PROTOCOLS messages, such as a ping, carry a different atom in data32[0] and still
    // reach Qt.
    return request->format == 32 && request->type == protocols_ &&
           request->data.data32[0] == deleteWindow_;
}

}  // namespace drivlet::ui
