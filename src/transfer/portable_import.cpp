#include "transfer/portable_import.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/json.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "transfer/import_destination_resolver.hpp"

namespace drivlet::PortableLibrary {

namespace {

// clang-format off
constexpr const char* finderNameNeedsVersion3 = "Finder names require a version-3 import file.";
constexpr const char* version1MountAt = "Version-1 imports cannot include Mount At paths.";
// clang-format on

[[noreturn]] void fail(std::string text) {
    throw PondrixError::message(std::move(text));
}

// The decoded tree held the file's passwords in plain text; clear them once it is no longer
// needed, also when decoding failed half way.
class PasswordWipe {
  public:
    explicit PasswordWipe(json::Json& tree) : tree_(tree) {}
    ~PasswordWipe() {
        if (!tree_.is_object()) return;
        const auto shares = tree_.find("shares");
        if (shares == tree_.end() || !shares->is_array()) return;
        for (json::Json& share : *shares) {
            if (!share.is_object()) continue;
            const auto password = share.find("password");
            if (password != share.end() && password->is_string()) {
                wipeString(password->get_ref<std::string&>());
            }
        }
    }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

  private:
    json::Json& tree_;
};

// Whether any share object of the tree names the key, null values included (decoding reads a
// null as an absent value). Decoding has succeeded, so "shares" is an array of objects.
bool anyShareHasKey(const json::Json& tree, std::string_view key) {
    const json::Json& shares = tree.at("shares");
    return std::any_of(shares.begin(), shares.end(),
                       [&](const json::Json& share) { return share.contains(key); });
}

// The incoming share's mount path, by the rule of a saved share's requested path.
std::string mountPathOf(const PortableShare& share) {
    if (share.mountAtPath) return *share.mountAtPath;
    return LibraryValidation::requestedPath(
        share.makeShare(Uuid(), std::nullopt, std::nullopt, false));
}

std::string hostKey(std::string_view server) {
    return text::canonicalKey(MountIdentity::normalizedHost(server));
}

// The server and SMB share name as one lookup key; the length prefix keeps it unambiguous.
std::string serverShareKey(std::string_view server, std::string_view shareName) {
    const std::string host = hostKey(server);
    return std::to_string(host.size()) + ':' + host + LibraryValidation::normalized(shareName);
}

// The incoming share's three conflict keys, for tests against saved shares one by one.
struct ConflictKeys {
    explicit ConflictKeys(const PortableShare& incoming)
        : name(LibraryValidation::normalized(incoming.name)),
          path(LibraryValidation::normalized(mountPathOf(incoming))),
          host(hostKey(incoming.server)),
          shareName(LibraryValidation::normalized(incoming.shareName)) {}

    bool conflictWith(const Share& saved) const {
        return LibraryValidation::normalized(saved.name) == name ||
               LibraryValidation::normalized(LibraryValidation::requestedPath(saved)) == path ||
               (hostKey(saved.server) == host &&
                LibraryValidation::normalized(saved.shareName) == shareName);
    }

    std::string name;
    std::string path;
    std::string host;
    std::string shareName;
};

// The saved shares by each of the three conflict keys, prepared once for many incoming shares.
class ConflictIndex {
  public:
    explicit ConflictIndex(std::span<const Share> shares) : shares_(shares) {
        byName_.reserve(shares.size());
        byPath_.reserve(shares.size());
        byServerShare_.reserve(shares.size());
        for (std::size_t i = 0; i < shares.size(); ++i) {
            byName_[LibraryValidation::normalized(shares[i].name)].push_back(i);
            byPath_[LibraryValidation::normalized(LibraryValidation::requestedPath(shares[i]))]
                .push_back(i);
            byServerShare_[serverShareKey(shares[i].server, shares[i].shareName)].push_back(i);
        }
    }

    std::vector<Uuid> conflicts(const PortableShare& incoming, const std::string& nameKey) const {
        std::vector<std::size_t> hits;
        const auto collect = [&hits](const Table& table, const std::string& key) {
            if (const auto it = table.find(key); it != table.end()) {
                hits.insert(hits.end(), it->second.begin(), it->second.end());
            }
        };
        collect(byName_, nameKey);
        collect(byPath_, LibraryValidation::normalized(mountPathOf(incoming)));
        collect(byServerShare_, serverShareKey(incoming.server, incoming.shareName));
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        std::vector<Uuid> ids;
        ids.reserve(hits.size());
        for (std::size_t i : hits) ids.push_back(shares_[i].id);
        return ids;
    }

  private:
    using Table = std::unordered_map<std::string, std::vector<std::size_t>>;
    std::span<const Share> shares_;
    Table byName_;
    Table byPath_;
    Table byServerShare_;
};

// The checks of `validate`; hands back each share's name key for the caller to reuse.
std::vector<std::string> validateKeyed(const PortableLibraryDocument& document) {
    if (document.version < 1 || document.version > 3) {
        fail("Unsupported import version " + std::to_string(document.version) + ".");
    }
    if (document.version == 1) {
        for (const PortableShare& share : document.shares) {
            if (share.mountAtPath) fail(version1MountAt);
        }
    }
    if (document.version <= 2) {
        for (const PortableShare& share : document.shares) {
            if (share.finderName) fail(finderNameNeedsVersion3);
        }
    }

    std::vector<std::string> keys;
    keys.reserve(document.shares.size());
    std::unordered_map<std::string, std::size_t> shareByKey;
    shareByKey.reserve(document.shares.size());
    for (const PortableShare& share : document.shares) {
        // Against no saved shares and without the default-folder-name rule, only the field
        // rules apply.
        LibraryValidation::validateShareFields(
            share.makeShare(Uuid(), std::nullopt, std::nullopt, false), false);
        std::string key = LibraryValidation::normalized(share.name);
        if (!shareByKey.try_emplace(key, keys.size()).second) {
            fail("Import has duplicate share names.");
        }
        keys.push_back(std::move(key));
    }

    std::unordered_set<std::string> groupKeys;
    std::unordered_set<std::size_t> members;
    for (const PortableGroup& group : document.groups) {
        LibraryValidation::requireField(group.name, "Group name");
        if (!groupKeys.insert(LibraryValidation::normalized(group.name)).second) {
            fail("Import has duplicate group names.");
        }
        members.clear();
        for (const std::string& member : group.memberNames) {
            const auto it = shareByKey.find(LibraryValidation::normalized(member));
            if (it == shareByKey.end()) fail("Import group references a missing share.");
            if (!members.insert(it->second).second) {
                fail("Import lists a share twice within a group.");
            }
        }
    }
    return keys;
}

}  // namespace

ImportPreview preview(std::string_view bytes, const LibraryDocument& library) {
    LibraryValidation::validate(library);

    // One tree serves the decoding and the key checks. It is never copied, compared or
    // written out: a deeply nested value under an unknown key parses and frees, but a copy
    // would recurse once per level.
    json::Json tree = json::parse(bytes);
    PortableLibraryDocument document;
    {
        PasswordWipe wipe(tree);
        document = PortableLibraryDocument::fromJson(tree);
        if (document.version <= 2 && anyShareHasKey(tree, "finderName")) {
            fail(finderNameNeedsVersion3);
        }
        if (document.version == 1 && anyShareHasKey(tree, "mountAtPath")) fail(version1MountAt);
    }

    const std::vector<std::string> nameKeys = validateKeyed(document);

    ImportPreview result;
    const ConflictIndex index(library.shares);
    result.rows.reserve(document.shares.size());
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const PortableShare& share = document.shares[i];
        ImportRow row;
        row.source = share;
        row.conflictingShareIDs = index.conflicts(share, nameKeys[i]);
        row.action = row.conflictingShareIDs.empty()
                         ? ImportAction::add(share.name, share.mountFolderName)
                         : ImportAction::skip();
        result.rows.push_back(std::move(row));
    }
    result.source = std::move(document);
    result.preserveGroups = true;
    result.useReconnectionSettings = false;
    return result;
}

void validate(const PortableLibraryDocument& document) {
    validateKeyed(document);
}

std::vector<std::string> validatedNameKeys(const PortableLibraryDocument& document) {
    return validateKeyed(document);
}

std::vector<Uuid> conflictingShareIDs(const PortableShare& incoming,
                                      std::span<const Share> shares) {
    const ConflictKeys keys(incoming);
    std::vector<Uuid> ids;
    for (const Share& saved : shares) {
        if (keys.conflictWith(saved)) ids.push_back(saved.id);
    }
    return ids;
}

bool conflicts(const PortableShare& incoming, const Share& saved) {
    return ConflictKeys(incoming).conflictWith(saved);
}

ImportDestinationSet effectiveDestinations(const ImportRow& row, const ImportPreview& preview,
                                           const LibraryDocument& library) {
    return ImportDestinationResolver(preview, library).effectiveDestinations(row);
}

ImportDestination validateDestination(const ImportDestination& destination,
                                      const LibraryDocument& library,
                                      const ImportPreview& preview) {
    return ImportDestinationResolver(preview, library).validateDestination(destination);
}

std::vector<ImportDestinationOption> destinationOptions(const ImportPreview& preview,
                                                        std::span<const ShareGroup> groups) {
    std::vector<ImportDestinationOption> options;
    std::unordered_set<std::string> libraryKeys;
    for (const ShareGroup& group : groups) {
        options.push_back({ImportDestination::existingGroup(group.id), group.name});
        libraryKeys.insert(LibraryValidation::normalized(group.name));
    }
    for (const PortableGroup& group : preview.source.groups) {
        if (!libraryKeys.contains(LibraryValidation::normalized(group.name))) {
            options.push_back({ImportDestination::sourceGroup(group.name), group.name});
        }
    }
    return options;
}

}  // namespace drivlet::PortableLibrary
