#pragma once
// What the toolbar, the more-actions menu and the library's empty state do: each opens an editor
// by setting the window's `editor`, or asks the model for one operation. Main thread only.

#include <memory>
#include <optional>

#include "library/share_group.hpp"
#include "model/app_model.hpp"
#include "ui/main/main_model_input.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/toolbar/import_picker.hpp"

namespace drivlet::ui::ToolbarActions {

// The share editor for a new, empty share. With a group selected the editor starts with that
// group chosen; otherwise with no group chosen (an empty set, not the share's own groups).
// Nothing is saved until the user saves in the editor.
void addShare(MainViewState& state, const std::optional<ShareGroup>& selectedGroup);
void editGroup(MainViewState& state, const ShareGroup& group);
// The group editor for a new, empty group, as the sidebar opens it.
void addGroup(const std::shared_ptr<AppModel>& model, const std::shared_ptr<MainViewState>& state);
void exportLibrary(MainViewState& state);

// Mounts the bulk action's shares as computed now, when it is enabled now; returns whether the
// mount was asked for. A shortcut that reaches the button while it is disabled does nothing.
bool mountAll(AppModel& model, const MainViewState& state, const MainModelInput& input);

// Starts a mount-status refresh.
void refreshMountStatus(const std::shared_ptr<AppModel>& model);

// The import picker; both model and state are kept alive while the chooser runs, and the file is
// read and previewed in a task on `executor`.
bool importLibrary(const ImportFileChooser& choose, const std::shared_ptr<AppModel>& model,
                   const std::shared_ptr<MainViewState>& state, MainExecutor& executor);

// The bottom bar's "Cancel": stops every task the model started through runOperation.
void cancelOperations(AppModel& model);

}  // namespace drivlet::ui::ToolbarActions
