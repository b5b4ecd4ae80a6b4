/*
 * Answers a share table's questions from plain members and the app model, for use without a main
 * window. The setters store first and emit `changed` afterwards, so a listener that reads back
 * gets the new state. Visible rows are filtered anew on each call, and the density may depend on
 * their number. Requests for sheets are only recorded in public fields for a listener to present.
 */
#include "ui/table/basic_share_table_host.hpp"

#include "base/text.hpp"
#include "library/share_search_index.hpp"
#include "model/app_model.hpp"

namespace drivlet {

BasicShareTableHost::BasicShareTableHost(std::shared_ptr<AppModel> model)
    : model_(std::move(model)) {}

std::vector<Share> BasicShareTableHost::visibleShares() {
    // No scope filters like the scope of all shares. The last argument is true only while the
    // model holds no status error.
    return filteredShares(*model_->searchIndex(), scope_.value_or(ShareScope::all()), search_,
                          *model_->mountIndex(), !model_->statusError->has_value());
}

void BasicShareTableHost::setSortOrder(std::vector<ShareComparator> order) {
    sortOrder_ = std::move(order);
    changed.emit();
}

void BasicShareTableHost::setSelectedShare(std::optional<Uuid> id) {
    // Setting the same id again emits nothing, so a table that echoes its selection back causes no
    // further round.
    if (id == selectedShare_) return;
    selectedShare_ = id;
    changed.emit();
}

ShareRowDensity BasicShareTableHost::rowDensity() {
    const auto stored = shareRowDensity(densityRaw_);
    if (stored == ShareRowDensity::compact || stored == ShareRowDensity::comfortable)
        return *stored;
    // Without a stored choice the row count decides: 6 visible shares are comfortable, 7 are
    // compact.
    return visibleShares().size() <= 6 ? ShareRowDensity::comfortable : ShareRowDensity::compact;
}

std::optional<ShareGroup> BasicShareTableHost::selectedGroup() const {
    if (!scope_ || scope_->kind() != ShareScope::Kind::group) return std::nullopt;
    for (const ShareGroup& group : model_->library->groups)
        if (group.id == scope_->groupID()) return group;
    // The scope may name a group that the library no longer holds, which counts as no group.
    return std::nullopt;
}

bool BasicShareTableHost::canReorderShares() const {
    // A search of blanks only does not block reordering, because it is trimmed first.
    return selectedGroup().has_value() && sortOrder_.empty() && text::trimmed(search_).empty();
}

void BasicShareTableHost::openShareEditor(const Share& share, bool isNew,
                                          std::optional<std::set<Uuid>> initialGroupIDs) {
    editor = EditorRequest{share, isNew, std::move(initialGroupIDs)};
    changed.emit();
}

void BasicShareTableHost::showInspector(const Uuid& shareID) {
    inspector = shareID;
    changed.emit();
}

void BasicShareTableHost::requestDeletion(const Share& share) {
    deletion = share;
    changed.emit();
}

void BasicShareTableHost::setScope(std::optional<ShareScope> scope) {
    scope_ = std::move(scope);
    changed.emit();
}

void BasicShareTableHost::setSearch(std::string search) {
    search_ = std::move(search);
    changed.emit();
}

void BasicShareTableHost::setRowDensityRawValue(std::string raw) {
    densityRaw_ = std::move(raw);
    changed.emit();
}

}  // namespace drivlet
