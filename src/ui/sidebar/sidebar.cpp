/*
 * Computes what the sidebar shows and carries out what its user asks for. The content and menu
 * builders read the app model and the window's state and return plain values, so a changed
 * selection, drop target or mark shows only once the content is made again. Editing and deleting
 * only place a request in the window's state, while mounting and unmounting go to the model. A
 * dropped share is checked synchronously, then added by a coroutine that also puts up the "Share
 * added" mark and takes it down.
 */
#include "ui/sidebar/sidebar.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "ui/main/share_group_drag_item.hpp"

namespace drivlet::ui {

namespace {

bool isBusy(AppModel& model, const Share& share) {
    return model.operationCoordinator->isBusy(model.operationKey(share));
}

// Members in member order, stopping at the first busy one.
bool anyBusy(AppModel& model, const std::vector<Share>& shares) {
    return std::any_of(shares.begin(), shares.end(),
                       [&](const Share& share) { return isBusy(model, share); });
}

}  // namespace

SidebarContent SidebarContent::make(AppModel& model, const MainViewState& state,
                                    const CountFormatter& format) {
    const auto& selection = state.scope.value();
    // With "Mounted" selected, this is false for that entry and true for "All shares" and every
    // group.
    const auto accented = [&](const ShareScope& scope) { return selection != scope; };
    const auto& library = model.library.value();

    SidebarContent content;
    SidebarEntry all;
    all.title = "All shares";
    all.symbol = "list.bullet";
    all.scope = ShareScope::all();
    // A library not read yet has no count: it is not an empty one.
    if (!model.isLoading.value()) all.count = format(library.shares.size());
    all.accented = accented(all.scope);
    content.libraryEntries.push_back(std::move(all));

    SidebarEntry mounted;
    mounted.title = "Mounted";
    mounted.symbol = "externaldrive";
    mounted.scope = ShareScope::mounted();
    // While the mount status is unknown a count would be a guess.
    if (!model.statusError.value() && !model.isLoading.value())
        mounted.count = format(model.countSharesWithMounts());
    mounted.accented = accented(mounted.scope);
    content.libraryEntries.push_back(std::move(mounted));

    for (const auto& group : library.groups) {
        SidebarEntry entry;
        entry.title = group.name;
        entry.symbol = "folder";
        entry.scope = ShareScope::group(group.id);
        entry.count = format(model.countSharesInGroup(group));
        entry.accented = accented(entry.scope);
        // With no target the optional is empty and equals no id, so no entry is highlighted; the
        // mark below works the same way.
        entry.targeted = state.targetedGroupID.value() == group.id;
        entry.showsShareAdded = state.recentlyAddedGroupID.value() == group.id;
        entry.groupID = group.id;
        content.groupEntries.push_back(std::move(entry));
    }
    content.showsAddGroupButton = library.groups.empty();
    return content;
}

GroupMenuState GroupMenuState::make(AppModel& model, const ShareGroup& group) {
    GroupMenuState menu;
    menu.members = model.sharesInGroup(group);
    const bool busy = anyBusy(model, menu.members);
    // The emptiness test is needed because an empty group also counts as not busy. Editing and
    // deleting lack it, so they stay enabled for a group without members.
    menu.mountAllEnabled = !menu.members.empty() && !busy && !model.statusError.value();
    menu.unmountAllEnabled = model.canUnmount(menu.members);
    menu.editEnabled = !busy;
    menu.deleteEnabled = !busy;
    return menu;
}

SidebarActions::SidebarActions(std::shared_ptr<AppModel> model, std::weak_ptr<MainViewState> state,
                               MainExecutor& executor)
    : model_(std::move(model)), state_(std::move(state)), executor_(executor) {}

// The group gets its id here but is only handed to the editor; the library is not touched. If the
// window's state is gone, nothing happens.
void SidebarActions::addGroup() const {
    ShareGroup group;
    group.id = Uuid::random();
    if (auto state = state_.lock()) state->editor.set(Editor::group(std::move(group)));
}

void SidebarActions::editGroup(const ShareGroup& group) const {
    if (auto state = state_.lock()) state->editor.set(Editor::group(group));
}

void SidebarActions::deleteGroup(const ShareGroup& group) const {
    if (auto state = state_.lock()) state->deletion.set(Deletion::group(group));
}

void SidebarActions::mountAll(const ShareGroup& group) const {
    // Members are looked up again at the time of the call, so the result does not depend on the
    // list an open menu was built from.
    auto prepared = model_->prepareMounts(model_->sharesInGroup(group));
    if (prepared.empty()) return;
    model_->runOperation(model_->performManualMounts(std::move(prepared)));
}

void SidebarActions::unmountAll(const ShareGroup& group) const {
    model_->unmountShares(model_->sharesInGroup(group));
}

void SidebarActions::setDropTarget(bool hovering, const Uuid& groupID) const {
    auto state = state_.lock();
    if (!state) return;
    if (hovering) {
        // Repeated calls over the same entry do not set the value again.
        if (state->targetedGroupID.value() != groupID) state->targetedGroupID.set(groupID);
    } else if (state->targetedGroupID.value() == groupID) {
        state->targetedGroupID.set(std::nullopt);
    }
}

bool SidebarActions::acceptDrop(const std::vector<std::string>& items,
                                const ShareGroup& group) const {
    return acceptDroppedShare(ShareGroupDragItem::acceptedShare(items), group);
}

// Refuses a missing id, a share no longer in the library, a busy share and one that is already a
// member. The checks run before anything is spawned, so a refused drop changes nothing.
bool SidebarActions::acceptDroppedShare(const std::optional<Uuid>& shareID,
                                        const ShareGroup& group) const {
    if (!shareID) return false;
    const auto& shares = model_->library.value().shares;
    const auto share = std::find_if(shares.begin(), shares.end(),
                                    [&](const Share& s) { return s.id == *shareID; });
    if (share == shares.end()) return false;
    if (isBusy(*model_, *share)) return false;
    if (std::find(group.memberIDs.begin(), group.memberIDs.end(), share->id) !=
        group.memberIDs.end())
        return false;
    // The coroutine is static and receives its own pointers and ids, so it needs neither this
    // object nor the caller's group once it is running.
    spawn(executor_, addDroppedShare(model_, state_, *shareID, group.id));
    return true;
}

Task<> SidebarActions::addDroppedShare(std::shared_ptr<AppModel> model,
                                       std::weak_ptr<MainViewState> state, Uuid shareID,
                                       Uuid groupID) {
    try {
        Task<> adding = model->addShareToGroup(shareID, groupID);
        co_await adding;
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        // A failed add leaves its message in the model's notice and returns before any mark is
        // set.
        model->notice.set(std::string(error.what()));
        co_return;
    }
    if (auto strong = state.lock()) {
        strong->recentlyAddedGroupID.set(groupID);
    } else {
        co_return;
    }
    const auto clock = model->continuousClock();
    try {
        auto waiting = sleep(*clock, shareAddedSeconds);
        co_await waiting;
    } catch (const CancellationError&) {
        // A cancelled wait still takes its own mark down.
    }
    // The state is locked afresh because the window may have closed during the wait. If A is
    // marked at 0 s and B at 1 s, A's wait ends at 2 s, finds B and leaves it; B's own wait clears
    // it at 3 s.
    if (auto strong = state.lock(); strong && strong->recentlyAddedGroupID.value() == groupID)
        strong->recentlyAddedGroupID.set(std::nullopt);
}

}  // namespace drivlet::ui
