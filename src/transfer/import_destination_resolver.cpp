/*
 * Works out which groups each row of an import ends up in, and throws when a destination no longer
 * holds. The constructor prepares lookups from the file's groups and from the library; the const
 * methods then only read them. A row's destinations come from its override, the file's groups or
 * the replaced share's present groups, and those from the first two pass through
 * validateDestination.
 */
#include "transfer/import_destination_resolver.hpp"

#include <string_view>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

// clang-format off
// clang-format on

}  // namespace

ImportDestinationResolver::ImportDestinationResolver(const ImportPreview& preview,
                                                     const LibraryDocument& library,
                                                     const std::vector<std::string>* fileNameKeys)
    : preview_(preview) {
    const std::vector<PortableShare>& shares = preview.source.shares;
    std::unordered_map<std::string_view, std::size_t> shareByName;
    // Keys of the wrong count can't be matched to shares by position, so they are ignored and each
    // member is normalized instead.
    if (fileNameKeys != nullptr && fileNameKeys->size() == shares.size()) {
        shareByName.reserve(shares.size());
        for (std::size_t i = 0; i < shares.size(); ++i) shareByName.try_emplace(shares[i].name, i);
    }
    memberKeys_.reserve(preview.source.groups.size());
    for (std::size_t index = 0; index < preview.source.groups.size(); ++index) {
        const PortableGroup& group = preview.source.groups[index];
        fileGroupNames_.insert(text::canonicalKey(group.name));
        std::vector<std::string>& keys = memberKeys_.emplace_back();
        // Reserving the full count is required: the map below views these strings, and a
        // reallocation would leave its keys dangling.
        keys.reserve(group.memberNames.size());
        for (const std::string& member : group.memberNames) {
            // Byte-equal texts have equal keys.
            const auto share = shareByName.find(member);
            keys.push_back(share != shareByName.end() ? (*fileNameKeys)[share->second]
                                                      : LibraryValidation::normalized(member));
            std::vector<std::size_t>& groups = fileGroupsOfMember_[keys.back()];
            // Groups are visited in ascending order, so checking the last entry is enough to avoid
            // duplicates. Two members of group 2 with the same key give {2}, not {2, 2}.
            if (groups.empty() || groups.back() != index) groups.push_back(index);
        }
    }
    for (const ShareGroup& group : library.groups) {
        libraryGroupsByKey_.try_emplace(LibraryValidation::normalized(group.name), group.id);
        libraryGroupIDs_.insert(group.id);
        for (const Uuid& member : group.memberIDs) groupsOfShare_[member].push_back(group.id);
    }
    libraryShareIDs_.reserve(library.shares.size());
    for (const Share& share : library.shares) libraryShareIDs_.insert(share.id);
}

const Uuid* ImportDestinationResolver::libraryGroupNamed(const std::string& name) const {
    const auto it = libraryGroupsByKey_.find(LibraryValidation::normalized(name));
    return it == libraryGroupsByKey_.end() ? nullptr : &it->second;
}

// A file group whose name key matches a library group resolves to that library group, so the
// import joins it rather than creating a second one. The name must first be found in the file,
// even when the library has such a group.
ImportDestination ImportDestinationResolver::validateDestination(
    const ImportDestination& destination) const {
    if (const auto* source = destination.source()) {
        if (!fileGroupNames_.contains(text::canonicalKey(source->name))) {
            throw PondrixError::message(destinationNotInFile);
        }
        if (const Uuid* existing = libraryGroupNamed(source->name)) {
            return ImportDestination::existingGroup(*existing);
        }
        return destination;
    }
    if (!libraryGroupIDs_.contains(destination.existing()->groupID)) {
        throw PondrixError::message(destinationGroupMissing);
    }
    return destination;
}

ImportDestinationSet ImportDestinationResolver::effectiveDestinations(const ImportRow& row) const {
    return effectiveDestinations(row, LibraryValidation::normalized(row.source.name));
}

// The first rule that applies decides alone. An override wins even when it is an empty set, which
// means no group.
ImportDestinationSet ImportDestinationResolver::effectiveDestinations(
    const ImportRow& row, const std::string& nameKey) const {
    ImportDestinationSet result;
    if (row.destinationOverride) {
        for (const ImportDestination& destination : *row.destinationOverride) {
            result.insert(validateDestination(destination));
        }
        return result;
    }
    if (preview_.preserveGroups) {
        const auto it = fileGroupsOfMember_.find(nameKey);
        if (it == fileGroupsOfMember_.end()) return result;
        for (std::size_t index : it->second) {
            result.insert(validateDestination(
                ImportDestination::sourceGroup(preview_.source.groups[index].name)));
        }
        return result;
    }
    // With the file's groups switched off, a replacement stays in the groups its target has now,
    // and an added share gets none.
    if (const auto* replace = row.action.replacement()) {
        if (!libraryShareIDs_.contains(replace->targetID)) {
            throw PondrixError::message("An import replacement no longer exists.");
        }
        if (const auto it = groupsOfShare_.find(replace->targetID); it != groupsOfShare_.end()) {
            for (const Uuid& group : it->second) {
                result.insert(ImportDestination::existingGroup(group));
            }
        }
    }
    return result;
}

}  // namespace drivlet
