/*
 * Derives what the main window shows from MainViewState and MainModelInput, and corrects the scope
 * and the selection when what they name has gone. Most answers start from findGroup or from
 * selectShares over the two prepared indexes. MainViewValues::compute collects them for one
 * refresh and takes over parts of the previous result that did not change. MainViewChangeObserver
 * compares identifier lists between updates and writes to the state only where a group or a
 * selected share has vanished.
 */
#include "ui/main/main_view_values.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace drivlet::ui {

namespace {

// Null for an empty scope, for a scope that is not a group, and for a group the library no longer
// has. The pointer leads into the model's own group list, so use it before the library can change
// and copy the group to keep it.
const ShareGroup* findGroup(const MainViewState& state, const MainModelInput& model) {
    const auto& scope = state.scope.value();
    if (!scope || scope->kind() != ShareScope::Kind::group) return nullptr;
    const auto& groups = model.library().groups;
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const ShareGroup& g) { return g.id == scope->groupID(); });
    return found == groups.end() ? nullptr : &*found;
}

// Takes no window state, so the text in the search field does not change which shares Mount Group
// covers.
std::vector<Share> sharesInGroup(const ShareGroup& group, const MainModelInput& model) {
    // The group's members the library holds, in member order; the same rule as the group scope.
    return selectShares(*model.searchIndex(), ShareScope::group(group.id), "", *model.mountIndex(),
                        true)
        .copies();
}

std::vector<Uuid> idsOf(const ShareSelection& shares) {
    std::vector<Uuid> ids;
    ids.reserve(shares.size());
    for (const auto& share : shares) ids.push_back(share.id);
    return ids;
}

}  // namespace

std::optional<ShareGroup> selectedGroup(const MainViewState& state, const MainModelInput& model) {
    if (const auto* group = findGroup(state, model)) return *group;
    return std::nullopt;
}

std::string scopeTitle(const MainViewState& state, const MainModelInput& model) {
    const auto scope = state.effectiveScope();
    switch (scope.kind()) {
        case ShareScope::Kind::all:
            return "All shares";
        case ShareScope::Kind::mounted:
            return "Mounted";
        case ShareScope::Kind::group:
            // The scope can still name a deleted group until groupsChanged has run; the title then
            // already reads as it will afterwards.
            if (const auto* group = findGroup(state, model)) return group->name;
            return "All shares";
    }
    return "All shares";
}

std::vector<Share> visibleShares(const MainViewState& state, const MainModelInput& model) {
    return visibleShareSelection(state, model).copies();
}

// The last argument tells the selection whether the mount status can be relied on: it is false
// while the model reports a status error.
ShareSelection visibleShareSelection(const MainViewState& state, const MainModelInput& model) {
    return selectShares(*model.searchIndex(), state.effectiveScope(), state.search.value(),
                        *model.mountIndex(), !model.statusError().has_value());
}

std::string shareCountSubtitle(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " share" : " shares");
}

std::vector<ConnectionIssue> visibleIssues(const MainViewState& state,
                                           const MainModelInput& model) {
    auto issues = ConnectionIssue::issues(model.library().shares, model.operationErrors(),
                                          model.lastFailures(), *model.mountIndex());
    const auto& dismissed = state.dismissedIssues.value();
    if (!dismissed.empty())
        std::erase_if(issues, [&](const auto& issue) { return dismissed.contains(issue.key()); });
    return issues;
}

void dismissVisibleIssues(MainViewState& state, const MainModelInput& model) {
    // Only issues visible now are added, so one that appears later with another key still shows.
    // The set is copied, extended and written once, which gives one notice however many issues
    // there are, and none when there are none.
    const auto issues = visibleIssues(state, model);
    if (issues.empty()) return;
    auto dismissed = state.dismissedIssues.value();
    for (const auto& issue : issues) dismissed.insert(issue.key());
    state.dismissedIssues.set(std::move(dismissed));
}

// The title and the shares are filled in even when the button is disabled. It is enabled when the
// status is known, no share in the list is busy and at least one has no mount record. Of three
// idle shares with two mounted, the third enables it; if any of the three is busy, mounted or not,
// it stays disabled. The list is not narrowed to the unmounted shares.
BulkMountAction bulkMountAction(const MainViewState& state, const MainModelInput& model) {
    BulkMountAction action;
    const auto* group = findGroup(state, model);
    action.title = group ? "Mount Group" : "Mount All";
    if (group)
        action.shares = std::make_shared<const std::vector<Share>>(sharesInGroup(*group, model));
    else
        action.shares = model.searchIndex()->sharedShares();
    const auto& shares = *action.shares;
    if (model.statusError() || shares.empty()) return action;
    for (const auto& share : shares)
        if (model.isBusy(share)) return action;
    const auto mounts = model.mountIndex();
    action.isEnabled = std::any_of(shares.begin(), shares.end(), [&](const Share& share) {
        return !mounts->hasMountRecord(share);
    });
    return action;
}

bool showsHelperGuidance(const MainViewState& state, const MainModelInput& model) {
    return !model.isLoading() && !state.guidanceHiddenThisSession.value() &&
           model.helperShowsGuidance();
}

bool rowReorderingAllowed(bool groupSelected, const std::vector<ShareComparator>& sortOrder,
                          std::string_view search) {
    // Dragging rows needs the group's own order on screen in full, which a sort or a search would
    // hide. A search of blanks alone counts as none.
    return groupSelected && sortOrder.empty() && text::trimmed(search).empty();
}

bool canReorderShares(const MainViewState& state, const MainModelInput& model) {
    return rowReorderingAllowed(findGroup(state, model) != nullptr, state.sortOrder.value(),
                                state.search.value());
}

ShareRowDensity rowDensity(std::string_view rawValue, std::size_t visibleShareCount) {
    if (rawValue == "compact") return ShareRowDensity::compact;
    if (rawValue == "comfortable") return ShareRowDensity::comfortable;
    return visibleShareCount <= 6 ? ShareRowDensity::comfortable : ShareRowDensity::compact;
}

// The count is taken after the search, so with no stored choice the density can change while
// typing: 8 shares are compact, and narrowed to 3 they become comfortable.
ShareRowDensity rowDensity(const MainViewState& state, const MainModelInput& model) {
    return rowDensity(state.rowDensityRawValue.value(), visibleShareSelection(state, model).size());
}

// A default-constructed previous result has no bulk inputs, so the comparison below fails and the
// bulk action is worked out afresh.
MainViewValues MainViewValues::compute(const MainViewState& state, const MainModelInput& model) {
    return compute(state, model, MainViewValues());
}

// The two indexes are compared by pointer, which costs nothing however long the library is.
// Holding them here also keeps the old ones alive, so a new index cannot turn up at the same
// address and pass for the old one. Anything else bulkMountAction comes to depend on must be added
// here, or a stale action is kept.
MainViewValues::BulkInputs MainViewValues::bulkInputs(const MainViewState& state,
                                                      const MainModelInput& model) {
    BulkInputs inputs;
    inputs.library = model.searchIndex();
    inputs.mounts = model.mountIndex();
    if (const auto* group = findGroup(state, model)) inputs.group = group->id;
    inputs.statusAvailable = !model.statusError().has_value();
    inputs.activeIdentities = model.activeIdentities();
    return inputs;
}

MainViewValues MainViewValues::compute(const MainViewState& state, const MainModelInput& model,
                                       const MainViewValues& previous) {
    MainViewValues values;
    values.selectedGroup = ui::selectedGroup(state, model);
    values.scopeTitle = ui::scopeTitle(state, model);
    values.visibleShares = ui::visibleShareSelection(state, model);
    // An unchanged list keeps the previous one, so that its readers can tell it is the same.
    if (values.visibleShares == previous.visibleShares)
        values.visibleShares = previous.visibleShares;
    // A library not read yet is not an empty one: no count until it is.
    if (!model.isLoading()) values.subtitle = shareCountSubtitle(values.visibleShares.size());
    values.visibleIssues = ui::visibleIssues(state, model);
    values.bulkInputs_ = bulkInputs(state, model);
    values.bulkMountAction = previous.bulkInputs_ == values.bulkInputs_
                                 ? previous.bulkMountAction
                                 : ui::bulkMountAction(state, model);
    values.showsHelperGuidance = ui::showsHelperGuidance(state, model);
    // Uses the group found above and so spares canReorderShares's second search of the group list.
    values.canReorderShares = rowReorderingAllowed(values.selectedGroup.has_value(),
                                                   state.sortOrder.value(), state.search.value());
    values.rowDensity =
        ui::rowDensity(state.rowDensityRawValue.value(), values.visibleShares.size());
    return values;
}

void groupsChanged(MainViewState& state, const std::vector<Uuid>& groupIDs) {
    const auto& scope = state.scope.value();
    if (!scope || scope->kind() != ShareScope::Kind::group) return;
    if (std::find(groupIDs.begin(), groupIDs.end(), scope->groupID()) == groupIDs.end())
        state.scope.set(ShareScope::all());
}

// The selection is only ever cleared here, never moved to a neighbouring row.
void visibleSharesChanged(MainViewState& state, const std::vector<Uuid>& visibleIDs) {
    const auto& selected = state.selectedShare.value();
    if (!selected) return;
    if (std::find(visibleIDs.begin(), visibleIDs.end(), *selected) == visibleIDs.end())
        state.selectedShare.set(std::nullopt);
}

void MainViewChangeObserver::update(MainViewState& state, const MainModelInput& model) {
    update(state, model, visibleShareSelection(state, model));
}

void MainViewChangeObserver::update(MainViewState& state, const MainModelInput& model,
                                    const ShareSelection& visible) {
    std::vector<Uuid> groups;
    groups.reserve(model.library().groups.size());
    for (const auto& group : model.library().groups) groups.push_back(group.id);
    bool scopeMoved = false;
    if (groupIDs_ && *groupIDs_ != groups) {
        // A copy, since groupsChanged may replace the value it is compared with.
        const auto before = state.scope.value();
        groupsChanged(state, groups);
        scopeMoved = state.scope.value() != before;
    }
    groupIDs_ = std::move(groups);

    // The list passed in was computed for the old scope, so it is out of date once the scope has
    // moved. If the selected share's group was deleted but the library still holds the share, the
    // new scope shows it and it stays selected; checking the old list could have cleared it.
    const ShareSelection shown = scopeMoved ? visibleShareSelection(state, model) : visible;
    // An equal selection has equal identifiers, so an idle refresh ends here without building the
    // list.
    if (visibleIDs_ && shown == visibleSeen_) return;
    auto ids = idsOf(shown);
    // Different selections can still have the same identifiers in the same order; then there is
    // nothing to deselect. The first update has no earlier list and only records this one.
    if (visibleIDs_ && *visibleIDs_ != ids) visibleSharesChanged(state, ids);
    visibleIDs_ = std::move(ids);
    visibleSeen_ = shown;
}

}  // namespace drivlet::ui
