/*
 * Asks the X server, over Qt's own xcb connection, for a window's geometry, its origin on the root
 * window and its frame extents, and lays the answers over a copy of what the caller sent. Each
 * request waits for its reply before the next goes out. A failure before the position is known
 * returns the sent values whole; a later one gives up only the frame. Position and size are
 * therefore replaced together or not at all.
 */
#include "ui/chooser/program/qt/parent_window.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace drivlet::chooser {

namespace {

// xcb hands out replies made with malloc and leaves them to the caller, so they need free, not
// delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, FreeReply>;

// The 1 asks for an existing atom only: if nobody has made it, the server answers with none
// instead of creating it. A failed request ends in the same value.
xcb_atom_t frameExtentsAtom(xcb_connection_t* connection) {
    constexpr char name[] = "_NET_FRAME_EXTENTS";
    const ReplyOf<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

ui::ChooserParentWindow parentAsTheServerHasIt(const ui::ChooserParentWindow& sent) {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || sent.window == 0) return sent;
    const auto window = static_cast<xcb_window_t>(sent.window);

    // Errors come back here, not into Qt's event queue: the window may be gone already.
    xcb_generic_error_t* error = nullptr;
    const ReplyOf<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error));
    std::free(error);
    if (!geometry) return sent;
    error = nullptr;
    // The geometry's own x and y count from the window's parent, which may be a window manager's
    // frame, so the window's corner (0, 0) is translated to the root instead.
    const ReplyOf<xcb_translate_coordinates_reply_t> onScreen(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), &error));
    std::free(error);
    if (!onScreen) return sent;

    ui::ChooserParentWindow found = sent;
    found.x = onScreen->dst_x;
    found.y = onScreen->dst_y;
    found.width = geometry->width;
    found.height = geometry->height;
    // The extents the window manager says it frames the window with (left, right, top, bottom).
    const xcb_atom_t extents = frameExtentsAtom(connection);
    if (extents == XCB_ATOM_NONE) return found;
    error = nullptr;
    const ReplyOf<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
        &error));
    std::free(error);
    // Four 32-bit sides make 16 bytes. A missing property, or one of another type, gives a length
    // of 0 and leaves the frame as sent.
    if (!property || xcb_get_property_value_length(property.get()) != 16) return found;
    const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    // The sides are unsigned, so a negative number written there reads as a huge one and is
    // refused too.
    constexpr std::uint32_t widest = 1000;  // a frame is a few pixels wide
    if (sides[0] > widest || sides[1] > widest || sides[2] > widest || sides[3] > widest)
        return found;
    found.frameLeft = static_cast<int>(sides[0]);
    found.frameRight = static_cast<int>(sides[1]);
    found.frameTop = static_cast<int>(sides[2]);
    found.frameBottom = static_cast<int>(sides[3]);
    return found;
}

}  // namespace drivlet::chooser
