/*
 * Interns the name in one blocking round trip to the X server and frees the reply, which xcb
 * allocates; a failed request comes back as XCB_ATOM_NONE.
 */
#include "ui/chooser/host/qt/x_atom.hpp"

#include <cstdint>
#include <cstdlib>

namespace drivlet::ui {

xcb_atom_t xAtomNamed(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace drivlet::ui
