/*
 * Puts the table's interface over the main window's state, so that table and window share one
 * source of truth. Reads and derived values go to the state and the `ui::` helper functions, and
 * writes set the state's fields. Nothing is cached here: the table hears of a change through
 * `changed`, which repeats the state's own signal.
 */
#include "ui/table/main_view_table_host.hpp"

#include "ui/main/deletion.hpp"
#include "ui/main/editor.hpp"
#include "ui/main/inspector_selection.hpp"
#include "ui/main/main_view_values.hpp"

namespace drivlet {

MainViewTableHost::MainViewTableHost(std::shared_ptr<ui::MainViewState> state,
                                     std::shared_ptr<const ui::MainModelInput> model)
    : state_(std::move(state)), model_(std::move(model)) {
    // The setters below do not emit themselves; the table learns of their effect through this
    // connection. The callback captures `this`, so the connection is held as a member.
    stateChanged_ = state_->objectWillChange.connect([this] { changed.emit(); });
}

ShareSelection MainViewTableHost::visibleShares() {
    return ui::visibleShareSelection(*state_, *model_);
}

std::vector<ShareComparator> MainViewTableHost::sortOrder() const {
    return state_->sortOrder.value();
}

void MainViewTableHost::setSortOrder(std::vector<ShareComparator> order) {
    state_->sortOrder.set(std::move(order));
}

std::optional<Uuid> MainViewTableHost::selectedShare() const {
    return state_->selectedShare.value();
}

void MainViewTableHost::setSelectedShare(std::optional<Uuid> id) {
    // An equal id is not written again.
    if (state_->selectedShare.value() != id) state_->selectedShare.set(id);
}

ShareRowDensity MainViewTableHost::rowDensity(std::size_t visibleCount) {
    // The caller passes the number of visible shares, so the rows need not be filtered again for
    // it.
    return ui::rowDensity(state_->rowDensityRawValue.value(), visibleCount);
}

std::optional<ShareGroup> MainViewTableHost::selectedGroup() const {
    return ui::selectedGroup(*state_, *model_);
}

bool MainViewTableHost::canReorderShares() const {
    return ui::canReorderShares(*state_, *model_);
}

void MainViewTableHost::openShareEditor(const Share& share, bool isNew,
                                        std::optional<std::set<Uuid>> initialGroupIDs) {
    state_->editor.set(ui::Editor::share(share, isNew, std::move(initialGroupIDs)));
}

void MainViewTableHost::showInspector(const Uuid& shareID) {
    // The inspector opens at its connection section, whichever share is asked for.
    state_->inspector.set(ui::InspectorSelection{shareID, ui::InspectorSection::connection});
}

void MainViewTableHost::requestDeletion(const Share& share) {
    state_->deletion.set(ui::Deletion::share(share));
}

}  // namespace drivlet
