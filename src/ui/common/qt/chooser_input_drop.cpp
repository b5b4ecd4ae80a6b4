/*
 * Swallows user input and window-close requests for the whole application while a ChooserInputDrop
 * exists. The constructor looks up the X atoms it needs and installs the object as both a Qt and a
 * native event filter; the destructor takes both out again. Input is stopped as Qt events, close
 * requests earlier, as X client messages. The application object must exist at both ends of the
 * object's life.
 */
#include "ui/common/qt/chooser_input_drop.hpp"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>

namespace drivlet::ui {

namespace {

// Counts the living objects, so active() stays true until the last of several is destroyed.
int& inPlace() {
    static int count = 0;
    return count;
}

// Waits for the server's reply. The 0 asks it to create the atom if it does not exist yet; a
// failed request gives XCB_ATOM_NONE. The reply is malloc'ed by xcb, hence the free.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name, std::uint16_t length) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

ChooserInputDrop::ChooserInputDrop() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    if (x11 != nullptr && x11->connection() != nullptr) {
        constexpr char protocols[] = "WM_PROTOCOLS";
        constexpr char deleteWindow[] = "WM_DELETE_WINDOW";
        // The length goes without the terminating null: 13 bytes of array, 12 of name.
        protocols_ = atomNamed(x11->connection(), protocols, sizeof protocols - 1);
        deleteWindow_ = atomNamed(x11->connection(), deleteWindow, sizeof deleteWindow - 1);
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
        case QEvent::MouseButtonPress:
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
            // True ends the event here, before its receiver sees it; other types, such as paints
            // and timers, go on.
            return true;
        default:
            return false;
    }
}

bool ChooserInputDrop::nativeEventFilter(const QByteArray& eventType, void* message,
                                         qintptr* result) {
    (void)result;
    if (deleteWindow_ == XCB_ATOM_NONE || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client: 33, a client message, then arrives as 161,
    // and the mask brings it back to 33.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    // Format 32 makes data32 the valid view of the data. Its first item names the protocol, so
    // other WM_PROTOCOLS messages, such as pings, still reach Qt.
    return request->format == 32 && request->type == protocols_ &&
           request->data.data32[0] == deleteWindow_;
}

}  // namespace drivlet::ui
