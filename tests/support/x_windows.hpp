#pragma once
// The windows of the test's own X display as the X server has them (through xwininfo, xprop and
// xdotool, which a display test needs anyway): what a person sees, not what Qt believes.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.hpp"

namespace drivlet::testing {

// Where a window's inside lies on the screen; empty when the window is not there.
inline QRect xWindowInside(unsigned long id) {
    std::istringstream info(commandOutput("xwininfo -id " + std::to_string(id) + " 2>/dev/null"));
    QRect window;
    for (std::string line; std::getline(info, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + colon + 1);
        if (line.find("Absolute upper-left X") != std::string::npos) window.moveLeft(value);
        if (line.find("Absolute upper-left Y") != std::string::npos) window.moveTop(value);
        if (line.find("  Width") == 0) window.setWidth(value);
        if (line.find("  Height") == 0) window.setHeight(value);
    }
    return window;
}

// The shown windows of a process (by the process ID its toolkit sets on them).
inline std::vector<unsigned long> shownWindowsOf(pid_t process) {
    std::istringstream ids(commandOutput("xdotool search --onlyvisible --pid " +
                                         std::to_string(process) + " 2>/dev/null"));
    std::vector<unsigned long> windows;
    for (unsigned long id = 0; ids >> id;) windows.push_back(id);
    return windows;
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
