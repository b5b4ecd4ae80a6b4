#pragma once
// The windows of the test's own X display as the X server has them, asked of it directly: what a
// person sees, not what Qt believes.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <QRect>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.hpp"

namespace drivlet::testing {

// The test's own connection to the X server, for one question at a time: asked in this process,
// not through a tool started for it, which a loaded machine starts slowly, and meanwhile holds
// the thread that asked (the application's own event loop, in a display test).
class XQuestions {
  public:
    XQuestions() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XQuestions() { xcb_disconnect(connection_); }
    XQuestions(const XQuestions&) = delete;
    XQuestions& operator=(const XQuestions&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // The 32-bit values of a window's property; none when it has none.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) const {
        std::vector<std::uint32_t> values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 1 << 16), nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    // Every window below the root, each level of the tree asked for at once.
    std::vector<xcb_window_t> allWindows() const {
        std::vector<xcb_window_t> all, level{root()};
        while (!level.empty()) {
            std::vector<xcb_query_tree_cookie_t> asked;
            for (const xcb_window_t window : level)
                asked.push_back(xcb_query_tree(connection_, window));
            std::vector<xcb_window_t> next;
            for (const xcb_query_tree_cookie_t cookie : asked) {
                xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection_, cookie, nullptr);
                if (reply == nullptr) continue;
                const xcb_window_t* children = xcb_query_tree_children(reply);
                next.insert(next.end(), children, children + xcb_query_tree_children_length(reply));
                std::free(reply);
            }
            all.insert(all.end(), next.begin(), next.end());
            level = std::move(next);
        }
        return all;
    }

  private:
    xcb_connection_t* connection_;
};

// Where a window's inside lies on the screen; empty when the window is not there.
inline QRect xWindowInside(unsigned long id) {
    const XQuestions x;
    if (!x.connected()) return {};
    const auto window = static_cast<xcb_window_t>(id);
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(x.connection(), window);
    const xcb_translate_coordinates_cookie_t place =
        xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x.connection(), size, nullptr);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(x.connection(), place, nullptr);
    QRect inside;
    if (geometry != nullptr && at != nullptr)
        inside = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(at);
    return inside;
}

// Whether the X server shows the window now (it and every window it lies in are mapped).
inline bool xWindowViewable(unsigned long id) {
    const XQuestions x;
    if (!x.connected()) return false;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        x.connection(), xcb_get_window_attributes(x.connection(), static_cast<xcb_window_t>(id)),
        nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

// The shown windows of a process (by the process ID its toolkit sets on them, _NET_WM_PID).
inline std::vector<unsigned long> shownWindowsOf(pid_t process) {
    std::vector<unsigned long> shown;
    const XQuestions x;
    if (!x.connected()) return shown;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE) return shown;
    const std::vector<xcb_window_t> all = x.allWindows();
    std::vector<xcb_get_window_attributes_cookie_t> states;
    std::vector<xcb_get_property_cookie_t> pids;
    for (const xcb_window_t window : all) {
        states.push_back(xcb_get_window_attributes(x.connection(), window));
        pids.push_back(
            xcb_get_property(x.connection(), 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    }
    for (std::size_t index = 0; index < all.size(); ++index) {
        xcb_get_window_attributes_reply_t* state =
            xcb_get_window_attributes_reply(x.connection(), states[index], nullptr);
        xcb_get_property_reply_t* pid =
            xcb_get_property_reply(x.connection(), pids[index], nullptr);
        const bool viewable = state != nullptr && state->map_state == XCB_MAP_STATE_VIEWABLE;
        const bool its = pid != nullptr && pid->format == 32 &&
                         xcb_get_property_value_length(pid) >= 4 &&
                         *static_cast<const std::uint32_t*>(xcb_get_property_value(pid)) ==
                             static_cast<std::uint32_t>(process);
        if (viewable && its) shown.push_back(all[index]);
        std::free(state);
        std::free(pid);
    }
    return shown;
}

// Asks the window manager to close a window, as a task bar's or a pager's close does
// (_NET_CLOSE_WINDOW): it asks the window's program as its own close button does. The window
// need not have the keyboard, which a window under a modal dialog never gets.
inline void askWindowManagerToClose(unsigned long window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, 17, "_NET_CLOSE_WINDOW"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = atom->atom;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // asked for by the user
    std::free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

}  // namespace drivlet::testing
