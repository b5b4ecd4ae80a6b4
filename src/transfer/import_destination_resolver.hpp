#pragma once
// The destination rules of an import over one preview and one library, with the lookups
// prepared once, so that resolving every row of a large file stays linear.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "transfer/import_destination.hpp"
#include "transfer/import_preview.hpp"

namespace drivlet {

// What an import says when a destination no longer holds, at review and when it applies.
inline constexpr const char* destinationGroupMissing =
    "An import destination group no longer exists. Review the destinations before importing.";
inline constexpr const char* destinationNotInFile =
    "An import destination no longer matches a group in the file.";

class ImportDestinationResolver {
  public:
    // All three are referenced, not copied: they must outlive the resolver. `fileNameKeys`, when
    // given, holds the name key of each of the file's shares in file order (as the file's
    // validation hands them back), so that a member named exactly as a share needs no key of
    // its own.
    ImportDestinationResolver(const ImportPreview& preview, const LibraryDocument& library,
                              const std::vector<std::string>* fileNameKeys = nullptr);
    // The lookups view the resolver's own texts.
    ImportDestinationResolver(const ImportDestinationResolver&) = delete;
    ImportDestinationResolver& operator=(const ImportDestinationResolver&) = delete;

    ImportDestinationSet effectiveDestinations(const ImportRow& row) const;
    // The same, with the name key of the row's file name already at hand.
    ImportDestinationSet effectiveDestinations(const ImportRow& row,
                                               const std::string& nameKey) const;
    ImportDestination validateDestination(const ImportDestination& destination) const;

    // The name keys of the members of the file's group at `index`, in member order.
    const std::vector<std::string>& memberKeys(std::size_t index) const {
        return memberKeys_[index];
    }

    // The first library group whose name key equals the text's, or none.
    const Uuid* libraryGroupNamed(const std::string& name) const;

  private:
    const ImportPreview& preview_;
    std::unordered_set<std::string> fileGroupNames_;            // canonical keys
    std::unordered_map<std::string, Uuid> libraryGroupsByKey_;  // first by name key
    std::unordered_set<Uuid> libraryGroupIDs_;
    std::unordered_map<Uuid, std::vector<Uuid>> groupsOfShare_;  // saved share -> groups
    std::unordered_set<Uuid> libraryShareIDs_;
    // By file group, in member order. An inner list never grows once filled, so its texts stay
    // where they are and the map below can view them.
    std::vector<std::vector<std::string>> memberKeys_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> fileGroupsOfMember_;  // name key
};

}  // namespace drivlet
