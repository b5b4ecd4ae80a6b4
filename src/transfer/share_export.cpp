/*
 * Builds the export from one reading of the library: the chosen IDs are checked, shares and groups
 * are cut down to them, the result is validated, and passwords are added if asked for. All of it
 * runs inside the repository's perform. Any failure leaves by exception, so a partial export is
 * never returned.
 */
#include "transfer/share_export.hpp"

#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/secret_string.hpp"
#include "library/library_document.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"
#include "transfer/portable_library.hpp"

namespace drivlet {

namespace {

// clang-format off
constexpr const char* chooseShares = "Choose one or more saved shares to export.";
constexpr const char* exportPasswordsUnreadable = "Could not read the selected passwords from the keyring. Export was not created.";
// clang-format on

[[noreturn]] void failExport(const char* message) {
    throw PondrixError::message(message);
}

std::string exportSharesBody(LibraryRepository& repository, const std::set<Uuid>& ids,
                             bool includePasswords) {
    const LibraryDocument document = repository.currentDocument();
    if (ids.empty()) failExport(chooseShares);
    std::unordered_set<Uuid> saved;
    saved.reserve(document.shares.size());
    for (const Share& share : document.shares) saved.insert(share.id);
    // One unknown ID refuses the whole export instead of being skipped: with only A saved,
    // choosing A and X fails.
    for (const Uuid& id : ids) {
        if (!saved.contains(id)) failExport(chooseShares);
    }

    LibraryDocument chosen;
    // Walks the document, not the set, so the shares keep the library's order.
    for (const Share& share : document.shares) {
        if (ids.contains(share.id)) chosen.shares.push_back(share);
    }
    for (const ShareGroup& group : document.groups) {
        // A group of A, B and C with only B chosen goes out holding B alone; with none of them
        // chosen it is dropped below.
        ShareGroup narrowed{group.id, group.name, {}};
        for (const Uuid& member : group.memberIDs) {
            if (ids.contains(member)) narrowed.memberIDs.push_back(member);
        }
        if (!narrowed.memberIDs.empty()) chosen.groups.push_back(std::move(narrowed));
    }
    LibraryValidation::validate(chosen);

    std::map<Uuid, SecretString> passwords;
    if (includePasswords) {
        for (const Share& share : chosen.shares) {
            if (share.connectAs == ShareConnectAs::guest) continue;
            std::optional<SecretString> password;
            try {
                password = repository.currentPassword(share.id);
            } catch (...) {
                failExport(exportPasswordsUnreadable);
            }
            // A password that is absent or empty is no failure: the share goes out without one.
            // Only a throwing read stops the export.
            if (password && !password->empty()) passwords.emplace(share.id, std::move(*password));
        }
    }
    return PortableLibrary::exportLibrary(LibraryDocument::currentVersion, chosen.shares,
                                          chosen.groups, passwords);
}

}  // namespace

std::string exportShares(LibraryRepository& repository, const std::set<Uuid>& ids,
                         bool includePasswords, std::stop_token stop) {
    // Borrowing the arguments by reference works because perform hands back the finished string
    // before this function returns.
    return repository.perform([&] { return exportSharesBody(repository, ids, includePasswords); },
                              std::move(stop));
}

}  // namespace drivlet
