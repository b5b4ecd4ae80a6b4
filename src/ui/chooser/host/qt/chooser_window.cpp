#include "ui/chooser/host/qt/chooser_window.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ui/chooser/host/qt/x_atom.hpp"

namespace drivlet::ui {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, FreeReply>;

xcb_connection_t* xConnection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The WM_STATE atom, asked of the server once.
xcb_atom_t wmState(xcb_connection_t* connection) {
    static const xcb_atom_t atom = xAtomNamed(connection, "WM_STATE");
    return atom;
}

// Whether a window manager keeps the window iconified (unmapped, yet still the chooser's).
bool iconified(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_atom_t state = wmState(connection);
    if (state == XCB_ATOM_NONE) return false;
    // A window destroyed meanwhile answers with an error, here rather than in Qt's event queue.
    xcb_generic_error_t* error = nullptr;
    const ReplyOf<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, state, 0, 1), &error));
    std::free(error);
    if (!property) return false;
    constexpr std::uint32_t iconicState = 3;
    return xcb_get_property_value_length(property.get()) >= 4 &&
           *static_cast<const std::uint32_t*>(xcb_get_property_value(property.get())) ==
               iconicState;
}

// The process of the client that owns `resource`, as the X server knows it from the client's
// connection (the X-Resource extension); none when no client owns it now or the server cannot
// tell.
std::optional<pid_t> ownerProcess(xcb_connection_t* connection, xcb_window_t resource) {
    xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_generic_error_t* error = nullptr;
    const ReplyOf<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &spec), &error));
    std::free(error);
    if (!reply) return std::nullopt;
    for (xcb_res_client_id_value_iterator_t value =
             xcb_res_query_client_ids_ids_iterator(reply.get());
         value.rem > 0; xcb_res_client_id_value_next(&value)) {
        if ((value.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
        if (xcb_res_client_id_value_value_length(value.data) < 1) continue;
        return static_cast<pid_t>(*xcb_res_client_id_value_value(value.data));
    }
    return std::nullopt;
}

}  // namespace

bool ChooserWindow::gone() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || window_ == 0) return false;
    xcb_generic_error_t* error = nullptr;
    const ReplyOf<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window_)),
        &error));
    // No such window (any longer): destroyed, as by a window manager's force-quit.
    const bool destroyed = error != nullptr;
    std::free(error);
    if (!reply) return seenViewable_ || destroyed;
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    if (viewable) seenViewable_ = true;
    return seenViewable_ && !viewable && !iconified(connection, static_cast<xcb_window_t>(window_));
}

void ChooserWindow::bringForward() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || window_ == 0) return;
    static const xcb_atom_t active = xAtomNamed(connection, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window_);
    message.type = active;
    // Asked for by the user (source 2: as a pager asks), so that the window manager heeds it
    // whatever window has the keyboard now.
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void ChooserWindow::removeClient() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || window_ == 0 || process_ <= 0) return;
    const auto window = static_cast<xcb_window_t>(window_);
    // The server serves nobody else meanwhile, so no client can end, and none take its place,
    // between the question and the kill.
    xcb_grab_server(connection);
    if (ownerProcess(connection, window) == process_) xcb_kill_client(connection, window);
    xcb_ungrab_server(connection);
    xcb_flush(connection);
}

}  // namespace drivlet::ui
