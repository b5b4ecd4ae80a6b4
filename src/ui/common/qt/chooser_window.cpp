#include "ui/common/qt/chooser_window.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

namespace drivlet::ui {

namespace {

xcb_connection_t* xConnection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The WM_STATE atom, asked of the server once.
xcb_atom_t wmState(xcb_connection_t* connection) {
    static const xcb_atom_t atom = [connection] {
        constexpr char name[] = "WM_STATE";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }();
    return atom;
}

// Whether a window manager keeps the window iconified (unmapped, yet still the chooser's).
bool iconified(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_atom_t state = wmState(connection);
    if (state == XCB_ATOM_NONE) return false;
    // A window destroyed meanwhile answers with an error, here rather than in Qt's event queue.
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, state, 0, 1), &error);
    std::free(error);
    if (property == nullptr) return false;
    constexpr std::uint32_t iconicState = 3;
    const bool iconic =
        xcb_get_property_value_length(property) >= 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) == iconicState;
    std::free(property);
    return iconic;
}

}  // namespace

bool ChooserWindow::gone() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || window_ == 0) return false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window_)),
        &error);
    // No such window (any longer): destroyed, as by a window manager's force-quit.
    const bool destroyed = error != nullptr;
    std::free(error);
    if (reply == nullptr) return seenViewable_ || destroyed;
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    if (viewable) seenViewable_ = true;
    return seenViewable_ && !viewable && !iconified(connection, static_cast<xcb_window_t>(window_));
}

void ChooserWindow::removeClient() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || window_ == 0) return;
    xcb_kill_client(connection, static_cast<xcb_window_t>(window_));
    xcb_flush(connection);
}

}  // namespace drivlet::ui
