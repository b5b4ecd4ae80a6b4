#pragma once
// The row menu of a share: the table's context menu and the content of the row's actions menu.
// Items whose condition fails are absent; the others carry whether they are enabled now.

#include <string>
#include <vector>

#include "ui/table/share_row_facts.hpp"

namespace drivlet {

enum class ShareRowMenuAction {
    info,
    showMountLocations,
    pingServer,
    resumeReconnection,
    pauseReconnection,
    edit,
    duplicate,
    showConnectionError,
    separator,
    remove,
};

struct ShareRowMenuItem {
    ShareRowMenuAction action;
    std::string title;  // as shown; empty for the separator
    bool enabled = true;
    bool destructive = false;

    friend bool operator==(const ShareRowMenuItem&, const ShareRowMenuItem&) = default;
};

std::vector<ShareRowMenuItem> shareRowMenu(const ShareRowFacts& facts);

}  // namespace drivlet
