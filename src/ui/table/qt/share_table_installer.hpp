#pragma once
// Fills the main window's detail column with the share table's parts: the table as the content,
// the group header, the mount-order notice, the loading view and the empty states, all bound to
// the window's state and following its refreshes.

#include <memory>

#include "platform/desktop/workspace.hpp"
#include "ui/main/qt/main_window_view.hpp"

namespace drivlet {

class ShareTableView;

// The table placed in the window, which owns it and everything it needs.
ShareTableView* installShareTable(ui::MainWindowView& window,
                                  std::shared_ptr<platform::Workspace> workspace =
                                      std::make_shared<platform::DesktopWorkspace>());

}  // namespace drivlet
