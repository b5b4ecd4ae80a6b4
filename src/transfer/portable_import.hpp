#pragma once
// Reading a portable library file for import: the checks of the file, the preview of what
// each incoming share would do, and the rules that the import editor and the import apply
// share (conflicts, destinations, destination menu). Pure functions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "transfer/import_destination.hpp"
#include "transfer/import_preview.hpp"
#include "transfer/portable_library.hpp"

namespace drivlet::PortableLibrary {

// Validates the current library, decodes the file, checks it and proposes one row per file
// share: add it under its own name and folder, or skip it when it collides with a saved share.
// JSON and decoding errors name a key path or a byte offset, never a value of the file.
ImportPreview preview(std::string_view bytes, const LibraryDocument& library);

// The file's own consistency: version, Mount At and Finder names by version, each share's
// field rules, unique share and group names (by name key), group members.
void validate(const PortableLibraryDocument& document);
// The same checks, handing back the name key of each share of the file, in file order.
std::vector<std::string> validatedNameKeys(const PortableLibraryDocument& document);

// The saved shares that collide with the incoming share by display name, mount path or server
// and SMB share name, each once, in library order.
std::vector<Uuid> conflictingShareIDs(const PortableShare& incoming, std::span<const Share> shares);

// Whether one saved share collides with the incoming share (the rule above for one pair).
bool conflicts(const PortableShare& incoming, const Share& saved);

// The groups that a row's share ends up in (each destination validated).
ImportDestinationSet effectiveDestinations(const ImportRow& row, const ImportPreview& preview,
                                           const LibraryDocument& library);

// A destination checked against the file and the library; a file group whose name key equals
// a library group's comes back as that library group.
ImportDestination validateDestination(const ImportDestination& destination,
                                      const LibraryDocument& library, const ImportPreview& preview);

// The destination menu: the library's groups, then the file's groups that match none of them.
std::vector<ImportDestinationOption> destinationOptions(const ImportPreview& preview,
                                                        std::span<const ShareGroup> groups);

}  // namespace drivlet::PortableLibrary
