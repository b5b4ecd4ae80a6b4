/*
 * Picks the wording and the second action of the empty table by whether a group is selected.
 */
#include "ui/toolbar/library_empty_state.hpp"

namespace drivlet::ui {

LibraryEmptyState LibraryEmptyState::make(const std::optional<ShareGroup>& selectedGroup) {
    LibraryEmptyState state;
    if (!selectedGroup) {
        state.label = "Your shares, a click away";
        state.description = "Save your network shares and connect from here or the system tray.";
        // Importing from the empty library is always offered, even while an operation runs.
        state.secondTitle = "Import Shares…";
        state.secondAction = LibraryEmptyStateAction::importLibrary;
        return state;
    }
    state.label = "No shares in this group";
    state.description = "Add a share or edit the group to include shares from your library.";
    state.secondTitle = "Edit Group…";
    state.secondAction = LibraryEmptyStateAction::editGroup;
    // Travels with the action, so that whoever runs editGroup has the group at hand; the library's
    // wording leaves it empty.
    state.group = selectedGroup;
    return state;
}

}  // namespace drivlet::ui
