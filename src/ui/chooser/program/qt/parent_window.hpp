#pragma once
// Where Drivlet's window lies at the moment the chooser places itself, as the X server has it:
// its inside on the screen and the frame its window manager draws around it. The application
// sends what it knows, but under load its own idea of its window may lag behind the window
// manager (a sheet shown a moment ago may not be known framed yet), and a chooser placed by it
// would stand half a title bar off. Off X, or where the server cannot tell, what was sent stands.

#include "ui/chooser/wire/file_chooser_request.hpp"

namespace drivlet::chooser {

ui::ChooserParentWindow parentAsTheServerHasIt(const ui::ChooserParentWindow& sent);

}  // namespace drivlet::chooser
