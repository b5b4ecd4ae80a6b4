#pragma once
// Every rule a saved share and a saved library must obey, plus the two derived values used to
// compare shares: a share's requested mount path and the name key of a text. Pure functions; a
// broken rule throws PondrixError::message with the rule's sentence, and the first one wins.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/library_document.hpp"
#include "library/share.hpp"

namespace drivlet::LibraryValidation {

// The name key: trimmed of white space and newlines, precomposed, folded for case and width
// (not for diacritics). Share names, group names and mount paths with equal keys are
// duplicates. Keys are never stored.
std::string normalized(std::string_view text);

// The share's Mount At path when set; else "/Volumes/" + its display name under default naming
// (mount folder name equal to SMB share name), else "/Volumes/" + its mount folder name.
std::string requestedPath(const Share& share);

// Whether the two shares' requested paths have equal name keys.
bool mountFoldersConflict(const Share& a, const Share& b);

// Whether a display name can serve as a folder name directly under /Volumes.
bool canUseDefaultFolderName(std::string_view name);

// Throws unless the path is a canonical absolute folder path (it need not exist and need not
// lie under /Volumes).
void validateMountAtPath(std::string_view path);

// Throws unless the value, trimmed, is non-empty and the value holds no control character.
void requireField(std::string_view value, std::string_view label);

// The per-share rules in their fixed order; `checkDefaultFolderName` switches the rule on that
// a default-named share's display name must be usable as a folder name.
void validateShareFields(const Share& share, bool checkDefaultFolderName);

// The name keys of a list of shares' display names and requested mount paths, by position,
// each computed when first asked for. Checks that share one ShareKeys fold every name once.
class ShareKeys {
  public:
    explicit ShareKeys(std::size_t count = 0) : names_(count), paths_(count) {}

    const std::string& name(std::size_t index, const Share& share);
    const std::string& path(std::size_t index, const Share& share);
    // The share at `index` (one past the end appends) is now `share`, whose keys are given.
    void replace(std::size_t index, std::string nameKey, std::string pathKey);

  private:
    std::vector<std::optional<std::string>> names_;
    std::vector<std::optional<std::string>> paths_;
};

// A share about to be saved, against the saved shares (those with the same id are its own
// earlier version and are skipped). The library's groups are not looked at.
void validate(const Share& share, const LibraryDocument& library, bool deferDefaultFolderName);
void validate(const Share& share, std::span<const Share> savedShares, bool deferDefaultFolderName);
// The same, with the saved shares' keys taken from (and added to) `savedKeys`; returns the
// share's own name key and path key.
std::pair<std::string, std::string> validate(const Share& share, std::span<const Share> savedShares,
                                             ShareKeys& savedKeys, bool deferDefaultFolderName);

// The whole library: version, every share, uniqueness, then every group.
void validate(const LibraryDocument& document);
// The same, with the shares' keys taken from (and added to) `keys`.
void validate(const LibraryDocument& document, ShareKeys& keys);

}  // namespace drivlet::LibraryValidation
