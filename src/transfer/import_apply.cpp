#include "transfer/import_apply.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/secret_string.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"
#include "library/share_credential_scope.hpp"
#include "transfer/import_destination_resolver.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet {

namespace {

// clang-format off
constexpr const char* previewMismatch = "Import preview no longer matches its source.";
constexpr const char* replacementInvalid = "An import replacement is missing, duplicated, or no longer conflicts.";
constexpr const char* passwordCheckFailed = "Could not check the saved password. Import was not applied.";
constexpr const char* reuseNotApproved = "Review saved password reuse for this replacement before importing.";
// clang-format on

[[noreturn]] void fail(const char* message) {
    throw PondrixError::message(message);
}

bool sameText(const std::string& a, const std::string& b) {
    return a == b || text::canonicallyEqual(a, b);
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// All ten fields; texts by canonical equivalence, the password byte for byte.
bool sameShare(const PortableShare& a, const PortableShare& b) {
    return sameText(a.name, b.name) && sameText(a.server, b.server) &&
           sameText(a.shareName, b.shareName) && sameText(a.username, b.username) &&
           sameText(a.mountFolderName, b.mountFolderName) &&
           sameOptionalText(a.mountAtPath, b.mountAtPath) &&
           sameOptionalText(a.finderName, b.finderName) && a.autoReconnect == b.autoReconnect &&
           a.connectAs == b.connectAs && a.password == b.password;
}

// The checked preview against its own file (whose name keys are given): same share names in
// the same order, and each row the file's share.
void requireRowsMatchFile(const ImportPreview& preview, const std::vector<std::string>& fileKeys) {
    const std::vector<PortableShare>& shares = preview.source.shares;
    if (shares.size() != preview.rows.size()) fail(previewMismatch);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const std::string& name = preview.rows[i].source.name;
        if (name != shares[i].name && LibraryValidation::normalized(name) != fileKeys[i]) {
            fail(previewMismatch);
        }
    }
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (!sameShare(preview.rows[i].source, shares[i])) fail(previewMismatch);
    }
}

// The name keys and mount-path keys of the shares, so that an added share is checked against
// the shares as edited so far without a scan per addition.
class ShareKeys {
  public:
    explicit ShareKeys(std::size_t count) {
        names_.reserve(count);
        paths_.reserve(count);
    }

    void add(const Share& share) {
        names_.insert(LibraryValidation::normalized(share.name));
        paths_.insert(LibraryValidation::normalized(LibraryValidation::requestedPath(share)));
    }

    // The checks of a share about to be saved, in their order and with their sentences; then
    // the share counts as saved. `nameKey`, when given, is the key of the share's name.
    void validateAndAdd(const Share& share, const std::string* nameKey) {
        LibraryValidation::validateShareFields(share, true);
        std::string name =
            nameKey != nullptr ? *nameKey : LibraryValidation::normalized(share.name);
        if (names_.contains(name)) fail("A share with this name already exists.");
        std::string path = LibraryValidation::normalized(LibraryValidation::requestedPath(share));
        if (paths_.contains(path)) fail("A share with this mount folder already exists.");
        names_.insert(std::move(name));
        paths_.insert(std::move(path));
    }

  private:
    std::unordered_set<std::string> names_;
    std::unordered_set<std::string> paths_;
};

// The groups being edited, with their member sets for appends without duplicates.
class GroupMembers {
  public:
    explicit GroupMembers(std::vector<ShareGroup>& groups) : groups_(groups) {
        for (std::size_t i = 0; i < groups.size(); ++i) indexes_.emplace(groups[i].id, i);
        members_.resize(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            members_[i].insert(groups[i].memberIDs.begin(), groups[i].memberIDs.end());
        }
    }

    // Appends the share to the group unless it is already a member; nothing when the group
    // is not among the groups.
    void append(const Uuid& groupID, const Uuid& shareID) {
        const auto it = indexes_.find(groupID);
        if (it == indexes_.end()) return;
        if (members_[it->second].insert(shareID).second) {
            groups_[it->second].memberIDs.push_back(shareID);
        }
    }

  private:
    std::vector<ShareGroup>& groups_;
    std::unordered_map<Uuid, std::size_t> indexes_;
    std::vector<std::unordered_set<Uuid>> members_;
};

LibraryDocument applyImportBody(LibraryRepository& repository, const ImportPreview& preview) {
    const PortableLibraryDocument& file = preview.source;

    // 1, 2: the file in itself, then the library as on disk now.
    // The file's name keys serve every later step: the rows' file names have the same keys.
    const std::vector<std::string> rowKeys = PortableLibrary::validatedNameKeys(file);
    const LibraryDocument current = repository.currentDocument();

    // 3: the rows still belong to this file.
    requireRowsMatchFile(preview, rowKeys);

    // 4: anything to do?
    const bool allSkipped = std::all_of(preview.rows.begin(), preview.rows.end(),
                                        [](const ImportRow& row) { return row.action.isSkip(); });
    if (preview.rows.empty()) {
        if (!preview.preserveGroups || file.groups.empty()) return current;
    } else if (allSkipped) {
        return current;
    }

    // 5: destination sets of the rows that are not skipped. The file's share names have unique
    // keys, so what is looked up by a row's name key is kept here by the row's position.
    const std::size_t rowCount = preview.rows.size();
    const ImportDestinationResolver resolver(preview, current, &rowKeys);
    std::vector<std::optional<ImportDestinationSet>> destinationSets(rowCount);
    for (std::size_t i = 0; i < rowCount; ++i) {
        const ImportRow& row = preview.rows[i];
        if (row.action.isSkip()) continue;
        destinationSets[i] = resolver.effectiveDestinations(row, rowKeys[i]);
    }

    // 6: working copies.
    std::set<Uuid> previousIDs;
    for (const Share& share : current.shares) previousIDs.insert(share.id);
    std::vector<Share> shares;
    shares.reserve(current.shares.size() + rowCount);
    shares.insert(shares.end(), current.shares.begin(), current.shares.end());
    std::vector<ShareGroup> groups = current.groups;
    std::vector<std::optional<Uuid>> importedIDs(rowCount);
    std::unordered_set<Uuid> replacedTargets;
    std::vector<std::pair<Uuid, SecretString>> passwordWrites;
    std::vector<Uuid> passwordDeletions;

    std::unordered_map<Uuid, std::size_t> shareIndexes;
    for (std::size_t i = 0; i < shares.size(); ++i) shareIndexes.try_emplace(shares[i].id, i);

    // 7: replacements, in place.
    for (std::size_t i = 0; i < rowCount; ++i) {
        const ImportRow& row = preview.rows[i];
        const ImportAction::Replace* replace = row.action.replacement();
        if (replace == nullptr) continue;
        const Uuid& target = replace->targetID;
        const PortableShare& incoming = row.source;

        if (!replacedTargets.insert(target).second) fail(replacementInvalid);
        const auto found = shareIndexes.find(target);
        if (found == shareIndexes.end()) fail(replacementInvalid);
        // The shares as edited by the earlier replacements: only the target's own entry can
        // be in question, as the list is otherwise unchanged.
        const Share replaced = shares[found->second];
        if (!PortableLibrary::conflicts(incoming, replaced)) fail(replacementInvalid);

        const std::optional<SecretString> password = row.effectivePassword();
        if (incoming.connectAs == ShareConnectAs::guest) {
            if (replaced.connectAs == ShareConnectAs::registeredUser) {
                passwordDeletions.push_back(target);
            }
        } else if (!password) {
            const Share incomingAccount =
                incoming.makeShare(target, std::nullopt, std::nullopt, false);
            if (!ShareCredentialScope::matches(incomingAccount, replaced)) {
                bool saved = false;
                try {
                    saved = repository.hasSavedPassword(target);
                } catch (...) {
                    fail(passwordCheckFailed);
                }
                if (saved &&
                    !(row.reuseApproval && row.reuseApproval->matches(replaced, incoming))) {
                    fail(reuseNotApproved);
                }
            }
        }

        Share next = incoming.makeShare(target, std::nullopt, std::nullopt,
                                        preview.useReconnectionSettings && incoming.autoReconnect
                                            ? *incoming.autoReconnect
                                            : replaced.autoReconnect);
        next.mountAtPath = row.effectiveMountAtPath(file.version, &replaced);
        next.finderName = file.version > 2 ? incoming.finderName : replaced.finderName;
        shares[found->second] = std::move(next);
        importedIDs[i] = target;
        if (password) passwordWrites.emplace_back(target, *password);
    }

    // 8: additions, each checked against the shares as edited so far.
    ShareKeys keys(shares.size() + rowCount);
    for (const Share& share : shares) keys.add(share);
    for (std::size_t i = 0; i < rowCount; ++i) {
        const ImportRow& row = preview.rows[i];
        const ImportAction::Add* add = row.action.addition();
        if (add == nullptr) continue;
        const PortableShare& incoming = row.source;
        Share next = incoming.makeShare(
            Uuid::random(), add->name, add->mountFolderName,
            preview.useReconnectionSettings && incoming.autoReconnect.value_or(false));
        next.mountAtPath = row.effectiveMountAtPath(file.version, nullptr);
        next.finderName = file.version > 2 ? incoming.finderName : std::nullopt;
        // Most additions keep the file's name, whose key step 1 made.
        keys.validateAndAdd(next, add->name == file.shares[i].name ? &rowKeys[i] : nullptr);
        importedIDs[i] = next.id;
        if (std::optional<SecretString> password = row.effectivePassword()) {
            passwordWrites.emplace_back(next.id, std::move(*password));
        }
        shares.push_back(std::move(next));
    }

    // 9: release the shares whose groups the import decides.
    std::unordered_set<Uuid> released;
    for (std::size_t i = 0; i < rowCount; ++i) {
        if (!preview.rows[i].destinationOverride && !preview.preserveGroups) continue;
        if (importedIDs[i]) released.insert(*importedIDs[i]);
    }
    if (!released.empty()) {
        for (ShareGroup& group : groups) {
            std::erase_if(group.memberIDs, [&](const Uuid& id) { return released.contains(id); });
        }
    }

    // 10: the group of each destination; file groups are created only when needed.
    std::unordered_map<ImportDestination, Uuid> groupOf;
    std::unordered_map<std::string, Uuid> groupsByKey;
    for (const ShareGroup& group : current.groups) {
        groupOf.emplace(ImportDestination::existingGroup(group.id), group.id);
        groupsByKey.try_emplace(LibraryValidation::normalized(group.name), group.id);
    }
    ImportDestinationSet used;
    for (const std::optional<ImportDestinationSet>& destinations : destinationSets) {
        if (destinations) used.insert(destinations->begin(), destinations->end());
    }
    for (const PortableGroup& fileGroup : file.groups) {
        ImportDestination destination = ImportDestination::sourceGroup(fileGroup.name);
        const std::string key = LibraryValidation::normalized(fileGroup.name);
        if (const auto it = groupsByKey.find(key); it != groupsByKey.end()) {
            groupOf.try_emplace(std::move(destination), it->second);
        } else if (used.contains(destination) ||
                   (preview.preserveGroups && fileGroup.memberNames.empty())) {
            ShareGroup created{Uuid::random(), fileGroup.name, {}};
            groupsByKey.emplace(key, created.id);
            groupOf.try_emplace(std::move(destination), created.id);
            groups.push_back(std::move(created));
        }
    }

    GroupMembers members(groups);

    // 11: place members by the file's groups.
    if (preview.preserveGroups && !file.groups.empty()) {
        std::unordered_map<std::string_view, std::size_t> rowOfKey;
        rowOfKey.reserve(rowCount);
        for (std::size_t i = 0; i < rowCount; ++i) rowOfKey.try_emplace(rowKeys[i], i);
        for (std::size_t index = 0; index < file.groups.size(); ++index) {
            const PortableGroup& fileGroup = file.groups[index];
            const Uuid* existing = resolver.libraryGroupNamed(fileGroup.name);
            const ImportDestination destination =
                existing != nullptr ? ImportDestination::existingGroup(*existing)
                                    : ImportDestination::sourceGroup(fileGroup.name);
            const auto group = groupOf.find(destination);
            for (const std::string& key : resolver.memberKeys(index)) {
                const auto row = rowOfKey.find(key);
                if (row == rowOfKey.end()) continue;
                const std::optional<Uuid>& imported = importedIDs[row->second];
                if (!imported) continue;
                if (preview.rows[row->second].destinationOverride) continue;
                const std::optional<ImportDestinationSet>& destinations =
                    destinationSets[row->second];
                if (destinations && destinations->contains(destination) && group != groupOf.end()) {
                    members.append(group->second, *imported);
                }
            }
        }
    }

    // 12: place members by the rows' own destinations.
    for (std::size_t i = 0; i < rowCount; ++i) {
        const std::optional<ImportDestinationSet>& destinations = destinationSets[i];
        if (!importedIDs[i] || !destinations) continue;
        if (!preview.rows[i].destinationOverride && preview.preserveGroups) continue;
        for (const ImportDestination& destination : *destinations) {
            if (const auto group = groupOf.find(destination); group != groupOf.end()) {
                members.append(group->second, *importedIDs[i]);
            }
        }
    }

    // 13 to 15: the whole library checked, then the commit with its own rollback. The commit's
    // first step is that very check, with its error passed on unchanged and nothing touched
    // before it, so it is not run twice over a large library.
    LibraryDocument result(std::move(shares), std::move(groups));
    result.version = current.version;
    repository.commitImport(result.version, result.shares, result.groups, passwordWrites,
                            passwordDeletions, previousIDs);
    return result;
}

}  // namespace

LibraryDocument applyImport(LibraryRepository& repository, const ImportPreview& preview,
                            std::stop_token stop) {
    return repository.perform([&] { return applyImportBody(repository, preview); },
                              std::move(stop));
}

}  // namespace drivlet
