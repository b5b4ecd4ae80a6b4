/*
 * Carries out toolbar and menu choices without keeping any state of its own. Editors open by
 * replacing the value of `state.editor`, while mounting, refreshing and cancelling go to the
 * model, in part through the share table's actions. Adding a group and importing a library hand
 * over to the sidebar's and the import picker's code.
 */
#include "ui/toolbar/toolbar_actions.hpp"

#include <set>

#include "ui/main/main_view_values.hpp"
#include "ui/sidebar/sidebar.hpp"
#include "ui/table/share_table_actions.hpp"

namespace drivlet::ui::ToolbarActions {

void addShare(MainViewState& state, const std::optional<ShareGroup>& selectedGroup) {
    Share share;
    // A fresh id per call keeps two drafts opened in turn from being taken for the same share.
    share.id = Uuid::random();
    share.autoReconnect = false;
    share.connectAs = ShareConnectAs::registeredUser;
    std::set<Uuid> groups;
    if (selectedGroup) groups.insert(selectedGroup->id);
    state.editor.set(Editor::share(std::move(share), true, std::move(groups)));
}

void editGroup(MainViewState& state, const ShareGroup& group) {
    state.editor.set(Editor::group(group));
}

void addGroup(const std::shared_ptr<AppModel>& model, const std::shared_ptr<MainViewState>& state) {
    SidebarActions(model, state, model->executor()).addGroup();
}

void exportLibrary(MainViewState& state) {
    state.editor.set(Editor::exportLibrary());
}

bool mountAll(AppModel& model, const MainViewState& state, const MainModelInput& input) {
    const BulkMountAction action = bulkMountAction(state, input);
    if (!action.isEnabled) return false;
    // Relies on an enabled action carrying its shares: the pointed-to list is read without a
    // further check.
    ShareTableActions::mountShares(model, *action.shares);
    return true;
}

void refreshMountStatus(const std::shared_ptr<AppModel>& model) {
    ShareTableActions::refreshMountStatus(model);
}

bool importLibrary(const ImportFileChooser& choose, const std::shared_ptr<AppModel>& model,
                   const std::shared_ptr<MainViewState>& state, MainExecutor& executor) {
    // The chooser runs modally; holding both keeps them alive should the window close meanwhile.
    const std::shared_ptr<AppModel> keepModel = model;
    const std::shared_ptr<MainViewState> keepState = state;
    // The `ui::` prefix selects the outer function; the bare name would also find this one.
    return ui::importLibrary(choose, keepModel, keepState, executor);
}

void cancelOperations(AppModel& model) {
    model.cancelOperations();
}

}  // namespace drivlet::ui::ToolbarActions
