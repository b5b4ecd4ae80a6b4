/*
 * Keeps an editable copy of one share group and derives from it, together with a library passed in
 * on each call, the rows and buttons to show. Edits go to `group` alone; `present` recomputes its
 * result from scratch, so nothing derived is stored between calls. A save is two steps:
 * `beginSave` sets the saving flag and hands out a copy, then `run` awaits the model with that
 * copy and reports back through `dismiss` or `changed`.
 */
#include "ui/transfer/group_editor.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "model/app_model.hpp"
#include "reconnect/mount_table_observation.hpp"

namespace drivlet::ui {

namespace {

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The pointer refers into `library.shares`, so it holds only while that vector is unchanged; null
// means that no share has the identifier.
const Share* findShare(const LibraryDocument& library, const Uuid& id) {
    for (const Share& share : library.shares) {
        if (share.id == id) return &share;
    }
    return nullptr;
}

}  // namespace

bool GroupEditor::isNew(const LibraryDocument& library) const {
    return std::none_of(library.groups.begin(), library.groups.end(),
                        [&](const ShareGroup& stored) { return stored.id == group.id; });
}

// Walks the members rather than the library, which is what keeps the mount order. The shares are
// copies, so the result does not depend on the library's lifetime.
std::vector<Share> GroupEditor::selectedShares(const LibraryDocument& library) const {
    std::vector<Share> shares;
    for (const Uuid& id : group.memberIDs) {
        if (const Share* share = findShare(library, id)) shares.push_back(*share);
    }
    return shares;
}

std::vector<Share> GroupEditor::availableShares(const LibraryDocument& library) const {
    const std::unordered_set<Uuid> members(group.memberIDs.begin(), group.memberIDs.end());
    std::vector<Share> shares;
    for (const Share& share : library.shares) {
        if (!members.contains(share.id)) shares.push_back(share);
    }
    return shares;
}

// The edited group is left out by identifier, not by name, so its stored version never counts as
// another group even after a rename.
std::vector<std::string> GroupEditor::otherGroupNames(const Uuid& shareID,
                                                      const LibraryDocument& library) const {
    std::vector<std::string> names;
    for (const ShareGroup& other : library.groups) {
        if (other.id != group.id && contains(other.memberIDs, shareID)) {
            names.push_back(other.name);
        }
    }
    return names;
}

GroupEditor::Presentation GroupEditor::present(const LibraryDocument& library) const {
    Presentation p;
    p.title = isNew(library) ? "Add Group" : "Edit Group";

    // Indexes made once per presentation, so that large libraries stay quick to show.
    std::unordered_map<Uuid, const Share*> shares;
    for (const Share& share : library.shares) shares.emplace(share.id, &share);
    std::unordered_map<Uuid, std::string> otherGroups;
    for (const ShareGroup& other : library.groups) {
        if (other.id == group.id) continue;
        // A group that lists a share twice must still be named once, or the text would read
        // "Office, Office". With the share in Office and then Home, the entry grows from "Office"
        // to "Office, Home".
        std::unordered_set<Uuid> seen;
        for (const Uuid& id : other.memberIDs) {
            if (!seen.insert(id).second) continue;
            std::string& names = otherGroups[id];
            if (!names.empty()) names += ", ";
            names += other.name;
        }
    }

    // Row i is member i: every member of a stored group names a library share. The position
    // is still taken from the member list so that a move never swaps the wrong identifiers.
    for (std::size_t position = 0; position < group.memberIDs.size(); ++position) {
        const auto found = shares.find(group.memberIDs[position]);
        // A member without a library share gets no row but still uses up its position: with
        // members A, X, B and X unknown, the rows are A at 0 and B at 2.
        if (found == shares.end()) continue;
        const Share& share = *found->second;
        SelectedRow r;
        r.id = share.id;
        r.name = share.name;
        r.position = position;
        // Decided by the rows already built, so the first visible row cannot move up even when
        // skipped members precede it.
        r.canMoveUp = !p.selected.empty();
        r.moveUpHelp = "Move " + share.name + " up";
        r.moveDownHelp = "Move " + share.name + " down";
        p.selected.push_back(std::move(r));
    }
    // The last row keeps the default false. Writing the bound as `i + 1 < size` avoids the
    // unsigned wrap that `size - 1` would give for an empty list.
    for (std::size_t i = 0; i + 1 < p.selected.size(); ++i) p.selected[i].canMoveDown = true;

    const std::unordered_set<Uuid> members(group.memberIDs.begin(), group.memberIDs.end());
    for (const Share& share : library.shares) {
        if (members.contains(share.id)) continue;
        AvailableRow r{share.id, share.name, std::nullopt};
        if (const auto names = otherGroups.find(share.id); names != otherGroups.end()) {
            r.alsoIn = "Also in " + names->second;
        }
        p.available.push_back(std::move(r));
    }

    p.showsHint = library.shares.empty();
    p.error = error;
    p.listEnabled = !saving;
    p.cancelEnabled = !saving;
    p.saveEnabled = canSave();
    return p;
}

bool GroupEditor::isMember(const Uuid& shareID) const {
    return contains(group.memberIDs, shareID);
}

void GroupEditor::setMember(const Uuid& shareID, bool member) {
    if (member) {
        group.memberIDs.push_back(shareID);
    } else {
        std::erase(group.memberIDs, shareID);
    }
}

// The upward check comes before the sum because the arithmetic is unsigned: position 0 with offset
// -1 would wrap to a huge value. For position 1 and offset -1 the sum wraps back to 0 as wanted;
// with three members, position 2 and offset +1 gives 3 and is refused.
void GroupEditor::move(std::size_t position, int offset) {
    const std::size_t count = group.memberIDs.size();
    if (position >= count) return;
    if (offset < 0 && position < static_cast<std::size_t>(-offset)) return;
    const std::size_t target = position + offset;
    if (target >= count) return;
    std::swap(group.memberIDs[position], group.memberIDs[target]);
}

bool GroupEditor::canSave() const {
    return !saving && !text::trimmed(group.name).empty();
}

ShareGroup GroupEditor::beginSave() {
    saving = true;
    error.reset();
    return group;
}

// Holds the editor weakly and locks it only after the await, so a running save does not keep a
// closed editor alive.
Task<> GroupEditor::run(std::weak_ptr<GroupEditor> editor, std::shared_ptr<AppModel> model,
                        ShareGroup group) {
    std::exception_ptr failure;
    try {
        auto saving = model->saveGroup(std::move(group));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::shared_ptr<GroupEditor> self = editor.lock();
    if (!self) co_return;
    // On success `saving` stays true, so `canSave` keeps refusing a second save while the sheet
    // closes.
    if (!failure) {
        if (self->dismiss) self->dismiss();
        co_return;
    }
    // Both fields are set before `changed` is called, so a presentation built from that callback
    // shows the error with its controls enabled again.
    self->error = describeError(failure);
    self->saving = false;
    if (self->changed) self->changed();
}

}  // namespace drivlet::ui
