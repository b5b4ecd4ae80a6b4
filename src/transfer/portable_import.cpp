#include "transfer/portable_import.hpp"

#include <algorithm>
#include <optional>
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
constexpr const char* finderNameNeedsVersion3 = "Volume names require a version-3 import file.";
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

// Whether any share object of the tree names each key, null values included (decoding reads
// a null as an absent value). Decoding has succeeded, so "shares" is an array of objects.
struct KeysNamed {
    bool finderName = false;
    bool mountAtPath = false;
};
KeysNamed keysNamedByShares(const json::Json& tree) {
    KeysNamed named;
    for (const json::Json& share : tree.at("shares")) {
        named.finderName = named.finderName || share.contains("finderName");
        named.mountAtPath = named.mountAtPath || share.contains("mountAtPath");
        if (named.finderName && named.mountAtPath) break;
    }
    return named;
}

// The library share that makeShare(Uuid(), none, none, false) gives, written into `into` so
// that one share's buffers serve a whole file.
void assignShare(Share& into, const PortableShare& from) {
    into.id = Uuid();
    into.name = from.name;
    into.server = from.server;
    into.shareName = from.shareName;
    into.username = from.username;
    into.mountFolderName = from.mountFolderName;
    into.mountAtPath = from.mountAtPath;
    into.finderName = from.finderName;
    into.autoReconnect = false;
    into.connectAs = from.connectAs;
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

// The host keys of the server texts met so far: a file names few servers for many shares.
class HostKeys {
  public:
    const std::string& of(const std::string& server) {
        auto it = keys_.find(server);
        if (it == keys_.end()) it = keys_.emplace(server, hostKey(server)).first;
        return it->second;
    }

  private:
    std::unordered_map<std::string, std::string> keys_;
};

// The server and SMB share name as one lookup key; the length prefix keeps it unambiguous.
std::string serverShareKey(const std::string& host, std::string_view shareName) {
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

// Positions of shares by key. Several shares under one key are chained through `next_`; the
// order of a chain does not matter, as hits are sorted afterwards.
class KeyTable {
  public:
    explicit KeyTable(std::size_t count) : next_(count, none) { first_.reserve(count); }

    void add(std::string key, std::size_t index) {
        const auto [it, inserted] = first_.try_emplace(std::move(key), index);
        if (!inserted) {
            next_[index] = it->second;
            it->second = index;
        }
    }
    void collect(const std::string& key, std::vector<std::size_t>& hits) const {
        const auto it = first_.find(key);
        if (it == first_.end()) return;
        for (std::size_t i = it->second; i != none; i = next_[i]) hits.push_back(i);
    }

  private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::unordered_map<std::string, std::size_t> first_;
    std::vector<std::size_t> next_;
};

// The saved shares by each of the three conflict keys, prepared once for many incoming shares.
class ConflictIndex {
  public:
    ConflictIndex(std::span<const Share> shares, HostKeys& hosts)
        : shares_(shares),
          byName_(shares.size()),
          byPath_(shares.size()),
          byServerShare_(shares.size()) {
        for (std::size_t i = 0; i < shares.size(); ++i) {
            const Share& share = shares[i];
            byName_.add(LibraryValidation::normalized(share.name), i);
            byPath_.add(LibraryValidation::normalized(LibraryValidation::requestedPath(share)), i);
            const std::string& host = hosts.of(share.server);
            hosts_.insert(host);
            byServerShare_.add(serverShareKey(host, share.shareName), i);
        }
    }

    // Whether a saved share is on the host (by its key); else no share name can collide there.
    bool hasHost(const std::string& hostKey) const { return hosts_.contains(hostKey); }

    // The saved shares under any of the incoming share's keys, each once, in library order.
    // `serverShare` is none when no saved share is on the incoming share's host.
    std::vector<Uuid> conflicts(const std::string& nameKey, const std::string& pathKey,
                                const std::optional<std::string>& serverShare) const {
        std::vector<std::size_t> hits;
        byName_.collect(nameKey, hits);
        byPath_.collect(pathKey, hits);
        if (serverShare) byServerShare_.collect(*serverShare, hits);
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        std::vector<Uuid> ids;
        ids.reserve(hits.size());
        for (std::size_t i : hits) ids.push_back(shares_[i].id);
        return ids;
    }

  private:
    std::span<const Share> shares_;
    KeyTable byName_;
    KeyTable byPath_;
    KeyTable byServerShare_;
    std::unordered_set<std::string> hosts_;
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

    const std::size_t count = document.shares.size();
    std::vector<std::string> keys;
    keys.reserve(count);
    // Both maps view texts that outlive them: the keys (reserved, so they never move) and the
    // document's names. A member named byte for byte as a share has that share's key, so only
    // other spellings need a key of their own.
    std::unordered_map<std::string_view, std::size_t> shareByKey;
    std::unordered_map<std::string_view, std::size_t> shareByName;
    shareByKey.reserve(count);
    shareByName.reserve(count);
    Share fields;
    for (std::size_t i = 0; i < count; ++i) {
        const PortableShare& share = document.shares[i];
        // Against no saved shares and without the default-folder-name rule, only the field
        // rules apply.
        assignShare(fields, share);
        LibraryValidation::validateShareFields(fields, false);
        keys.push_back(LibraryValidation::normalized(share.name));
        if (!shareByKey.try_emplace(keys.back(), i).second) {
            fail("Import has duplicate share names.");
        }
        shareByName.try_emplace(share.name, i);
    }

    std::unordered_set<std::string> groupKeys;
    // The group (counted from 1) that last listed each share.
    std::vector<std::size_t> listedBy(count, 0);
    for (std::size_t g = 0; g < document.groups.size(); ++g) {
        const PortableGroup& group = document.groups[g];
        LibraryValidation::requireField(group.name, "Group name");
        if (!groupKeys.insert(LibraryValidation::normalized(group.name)).second) {
            fail("Import has duplicate group names.");
        }
        for (const std::string& member : group.memberNames) {
            auto it = shareByName.find(member);
            if (it == shareByName.end()) {
                it = shareByKey.find(LibraryValidation::normalized(member));
                if (it == shareByKey.end()) fail("Import group references a missing share.");
            }
            if (listedBy[it->second] == g + 1) fail("Import lists a share twice within a group.");
            listedBy[it->second] = g + 1;
        }
    }
    return keys;
}

}  // namespace

ImportPreview preview(std::string_view bytes, const LibraryDocument& library) {
    LibraryValidation::validate(library);

    // One tree serves the decoding and the key checks. It is never copied, compared or
    // written out: a deeply nested value under an unknown key parses and frees, but a copy
    // would recurse once per level. Its strings move into the document.
    json::Json tree = json::parse(bytes);
    PortableLibraryDocument document;
    {
        PasswordWipe wipe(tree);
        document = PortableLibraryDocument::takeFromJson(tree);
        if (document.version <= 2) {
            const KeysNamed named = keysNamedByShares(tree);
            if (named.finderName) fail(finderNameNeedsVersion3);
            if (document.version == 1 && named.mountAtPath) fail(version1MountAt);
        }
    }

    const std::vector<std::string> nameKeys = validateKeyed(document);

    ImportPreview result;
    HostKeys hosts;
    const ConflictIndex index(library.shares, hosts);
    Share fields;
    result.rows.reserve(document.shares.size());
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const PortableShare& share = document.shares[i];
        assignShare(fields, share);
        ImportRow& row = result.rows.emplace_back();
        row.source = share;
        const std::string& host = hosts.of(share.server);
        row.conflictingShareIDs = index.conflicts(
            nameKeys[i], LibraryValidation::normalized(LibraryValidation::requestedPath(fields)),
            index.hasHost(host) ? std::optional(serverShareKey(host, share.shareName))
                                : std::nullopt);
        row.action = row.conflictingShareIDs.empty()
                         ? ImportAction::add(share.name, share.mountFolderName)
                         : ImportAction::skip();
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
