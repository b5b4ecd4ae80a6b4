/*
 * Holds the rules of the import review: edits to single rows, the texts shown for them, and the
 * checks that decide whether the import may start. The ImportRowEdits functions change the
 * preview, while ImportReview answers questions about it against a copy of the library. It is
 * built from the file's groups, and setLibrary must be called again whenever the library or the
 * set of saved passwords changes. Per-row memos and an index of rows by mount path are kept
 * between calls, and canImport combines the individual checks.
 */
#include "transfer/import_review.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "transfer/import_destination_resolver.hpp"

namespace drivlet {

namespace {

// clang-format off
constexpr const char* replacementMissing = "An import replacement no longer exists.";
// clang-format on

ImportRow& rowAt(ImportPreview& preview, std::size_t index) {
    // An index out of range throws std::out_of_range, so a function that has gone through here may
    // use preview.rows[index] afterwards.
    return preview.rows.at(index);
}
const ImportRow& rowAt(const ImportPreview& preview, std::size_t index) {
    return preview.rows.at(index);
}

// The row's name and folder: the add action's, else the file's.
std::pair<const std::string*, const std::string*> nameAndFolder(const ImportRow& row) {
    if (const auto* add = row.action.addition()) return {&add->name, &add->mountFolderName};
    return {&row.source.name, &row.source.mountFolderName};
}

// Both sides are normalized as hosts before the canonical comparison, so spellings that normalize
// alike don't count as a different server. sameAccount does the same with folded account names.
bool sameServer(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a),
                                  MountIdentity::normalizedHost(b));
}

bool sameAccount(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(MountIdentity::foldedAccount(a), MountIdentity::foldedAccount(b));
}

}  // namespace

// --- Row operations ---------------------------------------------------------------------------

namespace ImportRowEdits {

bool isIncluded(const ImportPreview& preview, std::size_t index) {
    return !rowAt(preview, index).action.isSkip();
}

// These are the words that chooseRowAction takes back.
std::string actionWord(const ImportPreview& preview, std::size_t index) {
    const ImportAction& action = rowAt(preview, index).action;
    if (action.replacement()) return "replace";
    if (action.addition()) return "new";
    return "skip";
}

// Returns false and leaves the row alone when the action is unchanged. A real change drops the
// reuse approval and both overrides, because they were given for the previous action. A typed
// password survives a switch between adding and replacing, but not a switch to skip.
bool setRowAction(ImportPreview& preview, std::size_t index, ImportAction action) {
    ImportRow& row = rowAt(preview, index);
    if (row.action == action) return false;
    row.action = std::move(action);
    row.reuseApproval.reset();
    row.destinationOverride.reset();
    row.mountAtPathOverride.reset();
    if (row.action.isSkip()) row.passwordOverride.reset();
    return true;
}

// Including a row starts it from the names in the file, so a replacement becomes an addition and
// edited add names are lost.
void setIncluded(ImportPreview& preview, std::size_t index, bool on) {
    const PortableShare& file = rowAt(preview, index).source;
    setRowAction(preview, index,
                 on ? ImportAction::add(file.name, file.mountFolderName) : ImportAction::skip());
}

void chooseRowAction(ImportPreview& preview, std::size_t index, std::string_view word) {
    const ImportRow& row = rowAt(preview, index);
    if (word == "new") {
        // Choosing the current action again must not reset it: the edited name and folder would go
        // back to the file's, and below, a chosen target would be lost.
        if (row.action.addition()) return;
        setRowAction(preview, index,
                     ImportAction::add(row.source.name, row.source.mountFolderName));
    } else if (word == "replace") {
        if (row.action.replacement()) return;
        // The target is preselected only when there is exactly one conflicting share. With none or
        // with two, the row holds the unselected marker, and canImport refuses until a target is
        // set.
        const Uuid target = row.conflictingShareIDs.size() == 1 ? row.conflictingShareIDs.front()
                                                                : unselectedImportTarget;
        setRowAction(preview, index, ImportAction::replace(target));
    } else {
        setRowAction(preview, index, ImportAction::skip());
    }
}

// Going through setRowAction means that another target also clears the approval and overrides made
// for the earlier one.
void setReplacementTarget(ImportPreview& preview, std::size_t index, const Uuid& target) {
    setRowAction(preview, index, ImportAction::replace(target));
}

std::string addActionText(const ImportPreview& preview, std::size_t index, ImportAddText which) {
    const auto* add = rowAt(preview, index).action.addition();
    if (add == nullptr) return {};
    return which == ImportAddText::name ? add->name : add->mountFolderName;
}

// Edits the add action in place rather than through setRowAction, so typing a name keeps the row's
// overrides and password. Returns false when the row isn't an addition or the text is the same.
bool setAddActionText(ImportPreview& preview, std::size_t index, ImportAddText which,
                      std::string text) {
    auto* add = std::get_if<ImportAction::Add>(&rowAt(preview, index).action.value);
    if (add == nullptr) return false;
    std::string& field = which == ImportAddText::name ? add->name : add->mountFolderName;
    if (field == text) return false;
    field = std::move(text);
    return true;
}

// No value lets the path follow the row's other sources again, while an empty string asks for the
// default folder under /Volumes.
void setMountAtOverride(ImportPreview& preview, std::size_t index,
                        std::optional<std::string> path) {
    rowAt(preview, index).mountAtPathOverride = std::move(path);
}

// No value hands the decision back to the file's or the library's groups, while an empty set puts
// the share in no group.
void setDestinationOverride(ImportPreview& preview, std::size_t index,
                            std::optional<ImportDestinationSet> destinations) {
    rowAt(preview, index).destinationOverride = std::move(destinations);
}

void setPasswordText(ImportPreview& preview, std::size_t index, SecretString text) {
    ImportRow& row = rowAt(preview, index);
    // Only a real change of the text withdraws the approval; setting the same password again keeps
    // it.
    if (!row.passwordOverride || row.passwordOverride->reveal() != text.reveal()) {
        row.passwordOverride = std::move(text);
        row.reuseApproval.reset();
    }
}

void setReuseApproval(ImportPreview& preview, std::size_t index,
                      std::optional<SavedPasswordReuseApproval> approval) {
    rowAt(preview, index).reuseApproval = std::move(approval);
}

// True only for the unselected marker. A chosen target that has since left the library is caught
// by hasInvalidDestinations or the destination lookup instead.
bool awaitsReplacementTarget(const ImportPreview& preview, std::size_t index) {
    const auto* replace = rowAt(preview, index).action.replacement();
    return replace != nullptr && replace->targetID == unselectedImportTarget;
}

}  // namespace ImportRowEdits

// --- Texts --------------------------------------------------------------------------------------

SavedPasswordReuseApproval expectedReuseApproval(const ImportRow& row, const Share& candidate) {
    // The approval names the saved share with its server and user, then the server and user in the
    // file. Checks build this value afresh and compare it with the stored one, so an approval
    // given for other values doesn't count.
    return {candidate.id, candidate.server, candidate.username, row.source.server,
            row.source.username};
}

// The order is the precedence: a guest needs no password, and one in the file comes before the
// saved one. An empty password in the file counts as none.
std::string passwordPlaceholder(const ImportRow& row, bool keepsSavedPassword) {
    if (row.source.connectAs == ShareConnectAs::guest) return "Not needed";
    if (row.source.password && !row.source.password->empty()) return "Included in file";
    if (keepsSavedPassword) return "Keep saved";
    return "Enter password";
}

std::string passwordHelp(const ImportRow& row, bool keepsSavedPassword) {
    if (row.source.password && !row.source.password->empty()) {
        return "Leave blank to use the password included in the file.";
    }
    if (keepsSavedPassword) {
        return "Leave blank to keep the saved password. Reuse review may be required.";
    }
    return "If left blank, add a password after import.";
}

std::optional<std::string> attentionSummary(std::size_t count) {
    if (count == 0) return std::nullopt;
    if (count == 1) return "1 share needs attention.";
    return std::to_string(count) + " shares need attention.";
}

// --- ImportReview -------------------------------------------------------------------------------

ImportReview::ImportReview(const PortableLibraryDocument& source) : version_(source.version) {
    // The lookups that depend only on the file are filled once here; those that also depend on the
    // library are rebuilt by setLibrary.
    for (std::size_t index = 0; index < source.groups.size(); ++index) {
        const PortableGroup& group = source.groups[index];
        fileGroupNames_.push_back(group.name);
        fileGroupCanonicalNames_.insert(text::canonicalKey(group.name));
        fileGroupNameKeys_.push_back(LibraryValidation::normalized(group.name));
        for (const std::string& member : group.memberNames) {
            std::vector<std::size_t>& groups =
                fileGroupsOfMember_[LibraryValidation::normalized(member)];
            // Groups come in ascending order, so comparing with the last entry keeps a group from
            // being listed twice when two of its members share a name key.
            if (groups.empty() || groups.back() != index) groups.push_back(index);
        }
    }
    // Starting with an empty library fills the file groups' destinations and the menu options
    // before a real library arrives. It has to come last, as it reads the names and keys collected
    // above.
    setLibrary(LibraryDocument{}, {});
}

// Replaces the library copy and rebuilds every lookup derived from it. Share pointers handed out
// earlier, such as those from replacementChoices, must not be used after this call.
void ImportReview::setLibrary(const LibraryDocument& library, const std::set<Uuid>& passwordIDs) {
    library_ = library;
    // Row memos keep pointers into sharesByPathKey_, which is cleared below. The new generation
    // makes mountAtConflictMessage look them up again before it follows one.
    ++libraryGeneration_;
    passwordIDs_ = std::unordered_set<Uuid>(passwordIDs.begin(), passwordIDs.end());
    shareIndex_.clear();
    sharesByPathKey_.clear();
    libraryGroupsByKey_.clear();
    libraryGroupIDs_.clear();
    groupsOfShare_.clear();
    fileGroupDestinations_.clear();
    options_.clear();
    optionIndex_.clear();

    shareIndex_.reserve(library_.shares.size());
    sharesByPathKey_.reserve(library_.shares.size());
    for (std::size_t index = 0; index < library_.shares.size(); ++index) {
        const Share& share = library_.shares[index];
        shareIndex_.try_emplace(share.id, index);
        // Several saved shares may have the same path key, so each key holds a list of positions
        // in library order.
        sharesByPathKey_[LibraryValidation::normalized(LibraryValidation::requestedPath(share))]
            .push_back(index);
    }
    for (const ShareGroup& group : library_.groups) {
        libraryGroupsByKey_.try_emplace(LibraryValidation::normalized(group.name), group.id);
        libraryGroupIDs_.insert(group.id);
        for (const Uuid& member : group.memberIDs) groupsOfShare_[member].push_back(group.id);
        options_.push_back({ImportDestination::existingGroup(group.id), group.name});
    }
    // A file group that matches a library group takes that group as its destination and gets no
    // menu option of its own. With "Work" and "Home" in the library and "Work" and "Lab" in the
    // file, the options are Work, Home, Lab, and only Lab is a group to create.
    for (std::size_t index = 0; index < fileGroupNames_.size(); ++index) {
        const auto existing = libraryGroupsByKey_.find(fileGroupNameKeys_[index]);
        if (existing != libraryGroupsByKey_.end()) {
            fileGroupDestinations_.push_back(ImportDestination::existingGroup(existing->second));
        } else {
            fileGroupDestinations_.push_back(
                ImportDestination::sourceGroup(fileGroupNames_[index]));
            options_.push_back({fileGroupDestinations_.back(), fileGroupNames_[index]});
        }
    }
    for (std::size_t index = 0; index < options_.size(); ++index) {
        optionIndex_.try_emplace(options_[index].id, index);
    }
}

// Memos are matched to rows by position and are thrown away when the number of rows changes. The
// path index has to go with them, because each memo points to its bucket there. The returned
// reference holds until the next such reset.
ImportReview::RowMemo& ImportReview::memo(const ImportPreview& preview, std::size_t index) const {
    if (memos_.size() != preview.rows.size()) {
        memos_.clear();
        rowsByKey_.clear();
        memos_.resize(preview.rows.size());
    }
    return memos_.at(index);
}

// The key is computed on first use and not checked against the name again, so the file name of a
// row must stay the same as long as its memo lives.
const std::string& ImportReview::fileNameKey(const ImportPreview& preview,
                                             std::size_t index) const {
    RowMemo& entry = memo(preview, index);
    if (!entry.hasNameKey) {
        entry.fileNameKey = LibraryValidation::normalized(preview.rows[index].source.name);
        entry.hasNameKey = true;
    }
    return entry.fileNameKey;
}

// Null for a row that isn't a replacement and for a target that the library doesn't hold.
const Share* ImportReview::replacedShare(const ImportRow& row) const {
    const auto* replace = row.action.replacement();
    if (replace == nullptr) return nullptr;
    const auto it = shareIndex_.find(replace->targetID);
    return it == shareIndex_.end() ? nullptr : &library_.shares[it->second];
}

// Brings the memo's mount destination up to date and returns it. The current name, folder and path
// are compared with those the memo was made from, so edits to the row or a new library need no
// explicit invalidation.
ImportReview::RowMemo& ImportReview::destinationMemo(const ImportPreview& preview,
                                                     std::size_t index) const {
    RowMemo& entry = memo(preview, index);
    const ImportRow& row = preview.rows[index];
    const auto [name, folder] = nameAndFolder(row);

    // The effective Mount At path without copying it.
    const std::string* path = nullptr;
    // An override comes first, and an empty one leaves no path, which means the default folder.
    // For a version 1 file, a replacement whose target exists takes the saved share's path, or
    // none if that has none. Otherwise the path in the file counts.
    if (row.mountAtPathOverride) {
        if (!row.mountAtPathOverride->empty()) path = &*row.mountAtPathOverride;
    } else if (const Share* replaced = version_ == 1 ? replacedShare(row) : nullptr) {
        if (replaced->mountAtPath) path = &*replaced->mountAtPath;
    } else if (row.source.mountAtPath) {
        path = &*row.source.mountAtPath;
    }

    const bool samePath =
        path == nullptr ? !entry.path.has_value() : entry.path.has_value() && *entry.path == *path;
    // Returning here also keeps the results found later for the same inputs: the usable-name
    // answer and the library hits.
    if (entry.hasDestination && samePath && entry.name == *name && entry.folder == *folder) {
        return entry;
    }
    entry.name = *name;
    entry.folder = *folder;
    entry.path = path == nullptr ? std::nullopt : std::optional<std::string>(*path);
    entry.followsShareName = text::canonicallyEqual(*folder, row.source.shareName);
    entry.usableName.reset();
    entry.pathError.reset();
    // Zero marks the library hits as not looked up, since they belonged to the previous
    // destination key.
    entry.hitsGeneration = 0;
    if (path != nullptr) {
        entry.destinationKey = LibraryValidation::normalized(*path);
        // A bad path is kept as text rather than thrown, so that one row can't stop the pass over
        // the others; mountAtConflictMessage reports it.
        try {
            LibraryValidation::validateMountAtPath(*path);
        } catch (const Error& error) {
            entry.pathError = error.description();
        }
    } else {
        // When the folder equals the share name on the server, the row's display name is used
        // instead. With share name "Media", folder "Media" and name "Films" the path is
        // /Volumes/Films; with folder "Archive" it is /Volumes/Archive.
        entry.destinationKey = LibraryValidation::normalized(
            "/Volumes/" + (entry.followsShareName ? entry.name : entry.folder));
    }
    entry.hasDestination = true;
    return entry;
}

// Computed on first request and kept until destinationMemo sees a changed row. The memo's name
// must therefore be current when this is called.
bool ImportReview::usableName(RowMemo& entry) const {
    if (!entry.usableName)
        entry.usableName = LibraryValidation::canUseDefaultFolderName(entry.name);
    return *entry.usableName;
}

std::optional<std::string> ImportReview::rowMountAtPath(const ImportPreview& preview,
                                                        std::size_t index) const {
    const ImportRow& row = rowAt(preview, index);
    return row.effectiveMountAtPath(version_, replacedShare(row));
}

std::optional<std::string> ImportReview::rowFinderName(const ImportPreview& preview,
                                                       std::size_t index) const {
    const ImportRow& row = rowAt(preview, index);
    return row.effectiveFinderName(version_, replacedShare(row));
}

// Applies the same rules as ImportDestinationResolver::validateDestination, but reports failure
// through the error text and an empty result. That lets hasInvalidDestinations test rows without
// exceptions. The error is written only on failure.
std::optional<ImportDestination> ImportReview::resolvedOverride(
    const ImportDestination& destination, std::string* error) const {
    if (const auto* source = destination.source()) {
        if (!fileGroupCanonicalNames_.contains(text::canonicalKey(source->name))) {
            *error = destinationNotInFile;
            return std::nullopt;
        }
        const auto existing = libraryGroupsByKey_.find(LibraryValidation::normalized(source->name));
        if (existing != libraryGroupsByKey_.end()) {
            return ImportDestination::existingGroup(existing->second);
        }
        return destination;
    }
    if (!libraryGroupIDs_.contains(destination.existing()->groupID)) {
        *error = destinationGroupMissing;
        return std::nullopt;
    }
    return destination;
}

// Uses the resolver's order: the override, then the file's groups, then the groups of the replaced
// share. It throws when an override can't be resolved or, with the file's groups switched off,
// when the replaced share is gone.
ImportDestinationSet ImportReview::rowDestinations(const ImportPreview& preview,
                                                   std::size_t index) const {
    const ImportRow& row = rowAt(preview, index);
    ImportDestinationSet result;
    if (row.destinationOverride) {
        for (const ImportDestination& destination : *row.destinationOverride) {
            std::string error;
            auto resolved = resolvedOverride(destination, &error);
            if (!resolved) throw PondrixError::message(error);
            result.insert(std::move(*resolved));
        }
        return result;
    }
    if (preview.preserveGroups) {
        const auto it = fileGroupsOfMember_.find(fileNameKey(preview, index));
        if (it != fileGroupsOfMember_.end()) {
            for (std::size_t group : it->second) result.insert(resolvedFileGroup(group));
        }
        return result;
    }
    if (const auto* replace = row.action.replacement()) {
        if (!shareIndex_.contains(replace->targetID)) {
            throw PondrixError::message(replacementMissing);
        }
        if (const auto it = groupsOfShare_.find(replace->targetID); it != groupsOfShare_.end()) {
            for (const Uuid& group : it->second) {
                result.insert(ImportDestination::existingGroup(group));
            }
        }
    }
    return result;
}

std::string ImportReview::destinationSummary(const ImportPreview& preview,
                                             std::size_t index) const {
    ImportDestinationSet destinations;
    try {
        destinations = rowDestinations(preview, index);
    } catch (const Error& error) {
        // A row that can't be resolved shows the reason in place of its groups.
        return error.description();
    }
    std::vector<std::size_t> named;
    for (const ImportDestination& destination : destinations) {
        if (const auto it = optionIndex_.find(destination); it != optionIndex_.end()) {
            named.push_back(it->second);
        }
    }
    if (named.empty()) return "Ungrouped";
    // The set has no order of its own, so names are listed in menu order. With options Work, Home,
    // Lab, a row in Lab and Work reads "Work, Lab".
    std::sort(named.begin(), named.end());
    std::string summary;
    for (std::size_t option : named) {
        if (!summary.empty()) summary += ", ";
        summary += options_[option].name;
    }
    return summary;
}

bool ImportReview::isDestinationSelected(const ImportPreview& preview, std::size_t index,
                                         const ImportDestination& option) const {
    try {
        return rowDestinations(preview, index).contains(option);
    } catch (const Error&) {
        return false;
    }
}

// The first toggle turns the row's present destinations into an override and then changes that. A
// row that the file puts in Work becomes {Work, Home} when Home is switched on, and from then on
// it no longer follows the file's groups. A row that can't be resolved is left unchanged.
void ImportReview::toggleDestination(ImportPreview& preview, std::size_t index,
                                     const ImportDestination& destination, bool on) const {
    ImportDestinationSet destinations;
    try {
        destinations = rowDestinations(preview, index);
    } catch (const Error&) {
        return;
    }
    if (on) {
        destinations.insert(destination);
    } else {
        destinations.erase(destination);
    }
    ImportRowEdits::setDestinationOverride(preview, index, std::move(destinations));
}

// Tells only whether the target has a saved password; whether a typed one or one in the file takes
// its place is for the caller to check.
bool ImportReview::keepsSavedPassword(const ImportPreview& preview, std::size_t index) const {
    const auto* replace = rowAt(preview, index).action.replacement();
    return replace != nullptr && passwordIDs_.contains(replace->targetID);
}

// Returns the saved share whose password would be carried over to a different server, account or
// kind of login, which needs the user's approval. Null means there is nothing to approve: the row
// is a guest or no replacement, brings its own password, has no saved one to keep, or connects as
// before.
const Share* ImportReview::reuseCandidate(const ImportPreview& preview, std::size_t index) const {
    const ImportRow& row = rowAt(preview, index);
    const PortableShare& file = row.source;
    if (file.connectAs == ShareConnectAs::guest) return nullptr;
    const auto* replace = row.action.replacement();
    if (replace == nullptr) return nullptr;
    // An empty typed password counts as left blank, so the saved one is still in play.
    if (row.passwordOverride && !row.passwordOverride->empty()) return nullptr;
    if (file.password && !file.password->empty()) return nullptr;
    if (!passwordIDs_.contains(replace->targetID)) return nullptr;
    const Share* saved = replacedShare(row);
    if (saved == nullptr) return nullptr;
    const bool differs = !sameServer(file.server, saved->server) ||
                         !sameAccount(file.username, saved->username) ||
                         file.connectAs != saved->connectAs;
    return differs ? saved : nullptr;
}

bool ImportReview::isReuseApproved(const ImportPreview& preview, std::size_t index) const {
    const Share* candidate = reuseCandidate(preview, index);
    if (candidate == nullptr) return false;
    const ImportRow& row = preview.rows[index];
    // Comparing the whole value means an approval for another target, server or user name isn't
    // accepted.
    return row.reuseApproval && *row.reuseApproval == expectedReuseApproval(row, *candidate);
}

std::string ImportReview::mountAtDestinationText(const ImportPreview& preview,
                                                 std::size_t index) const {
    // An explicit path is shown as it is. The "(Default)" suffix below marks only the case where
    // the folder follows the share name and the display name is used.
    if (auto path = rowMountAtPath(preview, index)) return *path;
    const ImportRow& row = preview.rows[index];
    const auto [name, folder] = nameAndFolder(row);
    if (text::canonicallyEqual(*folder, row.source.shareName)) {
        return "/Volumes/" + *name + " (Default)";
    }
    return "/Volumes/" + *folder;
}

// The name matters only when it becomes the folder: an explicit path or a folder that differs from
// the share name makes the row pass.
bool ImportReview::hasUnusableDefaultFolder(const ImportPreview& preview, std::size_t index) const {
    if (rowAt(preview, index).action.isSkip()) return false;
    RowMemo& entry = destinationMemo(preview, index);
    return !entry.path && entry.followsShareName && !usableName(entry);
}

std::vector<std::string> ImportReview::conflictingShareNames(const ImportPreview& preview,
                                                             std::size_t index) const {
    std::vector<std::string> names;
    for (const Uuid& id : rowAt(preview, index).conflictingShareIDs) {
        if (const auto it = shareIndex_.find(id); it != shareIndex_.end()) {
            names.push_back(library_.shares[it->second].name);
        }
    }
    return names;
}

// Walks the library rather than the conflict list, so choices come in library order and IDs that
// are gone drop out. The pointers refer to the review's own copy of the library.
std::vector<const Share*> ImportReview::replacementChoices(const ImportPreview& preview,
                                                           std::size_t index) const {
    std::unordered_set<Uuid> conflicting;
    for (const Uuid& id : rowAt(preview, index).conflictingShareIDs) conflicting.insert(id);
    std::vector<const Share*> choices;
    for (const Share& share : library_.shares) {
        if (conflicting.contains(share.id)) choices.push_back(&share);
    }
    return choices;
}

std::size_t ImportReview::selectedRowCount(const ImportPreview& preview) const {
    return static_cast<std::size_t>(
        std::count_if(preview.rows.begin(), preview.rows.end(),
                      [](const ImportRow& row) { return !row.action.isSkip(); }));
}

bool ImportReview::hasUnchosenReplacement(const ImportPreview& preview) const {
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        if (ImportRowEdits::awaitsReplacementTarget(preview, index)) return true;
    }
    return false;
}

bool ImportReview::hasPendingReuseApproval(const ImportPreview& preview) const {
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        const Share* candidate = reuseCandidate(preview, index);
        // Skipped and added rows have no candidate, so only replacements can hold up the import
        // here.
        if (candidate == nullptr) continue;
        const ImportRow& row = preview.rows[index];
        if (!row.reuseApproval || !(*row.reuseApproval == expectedReuseApproval(row, *candidate))) {
            return true;
        }
    }
    return false;
}

// Finds the cases in which rowDestinations would throw, without building the sets. Skipped rows
// are passed over, so a stale destination on one doesn't block the import.
bool ImportReview::hasInvalidDestinations(const ImportPreview& preview) const {
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        const ImportRow& row = preview.rows[index];
        if (row.action.isSkip()) continue;
        if (row.destinationOverride) {
            for (const ImportDestination& destination : *row.destinationOverride) {
                std::string error;
                if (!resolvedOverride(destination, &error)) return true;
            }
        } else if (preview.preserveGroups) {
            // The file's own groups always resolve.
        } else if (const auto* replace = row.action.replacement()) {
            if (!shareIndex_.contains(replace->targetID)) return true;
        }
    }
    return false;
}

std::size_t ImportReview::unusableDefaultFolderCount(const ImportPreview& preview) const {
    std::size_t count = 0;
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        if (hasUnusableDefaultFolder(preview, index)) ++count;
    }
    return count;
}

// Keeps the index from path key to selected rows current by moving only the rows whose key or
// selection changed. Emptied buckets stay in the index, and memos hold pointers to the buckets in
// use.
void ImportReview::updateDestinationIndex(const ImportPreview& preview) const {
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        const bool selected = !preview.rows[index].action.isSkip();
        RowMemo& entry = selected ? destinationMemo(preview, index) : memo(preview, index);
        // A row has to leave its old bucket before it joins another; otherwise it would go on
        // conflicting with rows at a path it no longer uses.
        if (entry.bucket != nullptr && (!selected || entry.bucketKey != entry.destinationKey)) {
            entry.bucket->erase(index);
            entry.bucket = nullptr;
        }
        if (selected && entry.bucket == nullptr) {
            auto& [key, rows] = *rowsByKey_.try_emplace(entry.destinationKey).first;
            rows.insert(index);
            entry.bucket = &rows;
            entry.bucketKey = key;
        }
    }
}

// Returns the first problem in row order, or nothing. Within a row an invalid path comes first,
// then a clash with a saved share, then one with another selected row.
std::optional<std::string> ImportReview::mountAtConflictMessage(
    const ImportPreview& preview) const {
    // Shares replaced by any row give up their paths, so a row may take the path of a share that a
    // different row replaces. All targets are therefore collected before the first comparison.
    std::unordered_set<Uuid> replaced;
    for (const ImportRow& row : preview.rows) {
        if (const auto* replace = row.action.replacement()) replaced.insert(replace->targetID);
    }
    // Must run before the loop: it refreshes the memos that are read directly below and gives each
    // selected row a bucket.
    updateDestinationIndex(preview);
    for (std::size_t index = 0; index < preview.rows.size(); ++index) {
        if (preview.rows[index].action.isSkip()) continue;
        RowMemo& entry = memos_[index];
        const std::string& name = preview.rows[index].source.name;
        if (entry.path && entry.pathError) return name + ": " + *entry.pathError;
        // The hits stay valid until the library or the row's destination key changes; null then
        // means that no saved share uses the path.
        if (entry.hitsGeneration != libraryGeneration_) {
            const auto it = sharesByPathKey_.find(entry.destinationKey);
            entry.libraryHits = it == sharesByPathKey_.end() ? nullptr : &it->second;
            entry.hitsGeneration = libraryGeneration_;
        }
        if (entry.libraryHits != nullptr) {
            for (std::size_t share : *entry.libraryHits) {
                const Share& saved = library_.shares[share];
                if (replaced.contains(saved.id)) continue;
                return name + std::string(ImportReviewText::usedBySavedShare) + saved.name + ".";
            }
        }
        // The bucket includes this row, so a size above one means a clash. For row 1 in a bucket
        // of rows 1 and 4, the step past its own index makes the message name row 4.
        if (entry.bucket->size() > 1) {
            auto other = entry.bucket->begin();
            if (*other == index) ++other;
            return name + std::string(ImportReviewText::alsoSelectedFor) +
                   preview.rows[*other].source.name + ".";
        }
    }
    return std::nullopt;
}

bool ImportReview::canImport(const ImportPreview& preview, bool saving) const {
    if (saving) return false;
    // A file with rows needs at least one selected, but a file without any shares passes this
    // check.
    if (selectedRowCount(preview) == 0 && !preview.rows.empty()) return false;
    // Each check covers the whole preview, and evaluation stops at the first that fails, so the
    // path comparison runs only when the others have passed.
    return !hasUnchosenReplacement(preview) && !hasPendingReuseApproval(preview) &&
           !hasInvalidDestinations(preview) && unusableDefaultFolderCount(preview) == 0 &&
           !mountAtConflictMessage(preview);
}

}  // namespace drivlet
