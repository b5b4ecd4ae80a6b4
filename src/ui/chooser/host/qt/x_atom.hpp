#pragma once
// An X atom by its name, asked of the server (and made there when it has none yet); none when
// the server cannot answer.

#include <xcb/xcb.h>

#include <string_view>

namespace drivlet::ui {

xcb_atom_t xAtomNamed(xcb_connection_t* connection, std::string_view name);

}  // namespace drivlet::ui
