#include "library/library_document_codec.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8_sequence.hpp"
#include "library/json_uuid.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet::LibraryDocumentCodec {

namespace {

using json::Json;

constexpr std::string_view volumesPrefix = "/Volumes/";

// clang-format off
constexpr std::string_view locationsConflict = "Saved mount locations conflict under the new default naming. The library was left unchanged; resolve the duplicate /Volumes destination in the library before opening it.";
// clang-format on

[[noreturn]] void fail(std::string text) {
    throw PondrixError::message(std::move(text));
}

std::string unsupportedVersion(std::int64_t version) {
    return "Unsupported library version " + std::to_string(version) + ".";
}

// Default naming: the mount folder name equals the SMB share name and no Mount At path is set,
// so the display name decides the folder under /Volumes.
bool isDefaultNamed(const Share& share) {
    return !share.mountAtPath && (share.mountFolderName == share.shareName ||
                                  text::canonicallyEqual(share.mountFolderName, share.shareName));
}

// The "groupID" of a version-1 share entry: absent or null means the share is in no group.
std::optional<Uuid> readLegacyGroupID(const Json& entry, const std::string& where) {
    if (!json::has(entry, "groupID")) return std::nullopt;
    return uuidFromJson(entry.at("groupID"), json::path(where, "groupID"));
}

// Mount At paths exist from version 3 on and Finder names from version 4 on; a file of an
// older version may still carry the keys, and they mean nothing there.
void dropUnsupportedFields(std::vector<Share>& shares, std::int64_t version) {
    for (Share& share : shares) {
        if (version < 3) share.mountAtPath.reset();
        share.finderName.reset();
    }
}

// Older versions mounted a default-named share at its mount folder name; where the display
// name cannot serve as a folder name, keep it there explicitly.
void pinUnusableDefaultNames(std::vector<Share>& shares) {
    for (Share& share : shares) {
        if (isDefaultNamed(share) && !LibraryValidation::canUseDefaultFolderName(share.name)) {
            share.mountAtPath = std::string(volumesPrefix) + share.mountFolderName;
        }
    }
}

// In version 1 a share named its one group; the groups' member lists must say the same.
void checkLegacyMembership(const LibraryDocument& document,
                           const std::vector<std::optional<Uuid>>& legacyGroupIDs) {
    std::unordered_map<Uuid, std::set<Uuid>> groupsListing;
    for (const ShareGroup& group : document.groups) {
        for (const Uuid& member : group.memberIDs) groupsListing[member].insert(group.id);
    }
    static const std::set<Uuid> none;
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const auto found = groupsListing.find(document.shares[i].id);
        const std::set<Uuid>& listing = found == groupsListing.end() ? none : found->second;
        const std::set<Uuid> expected =
            legacyGroupIDs[i] ? std::set<Uuid>{*legacyGroupIDs[i]} : std::set<Uuid>{};
        if (listing != expected) {
            fail("Share and group membership do not match in the version-1 library.");
        }
    }
}

// Under the current naming a default-named share mounts at "/Volumes/" + its display name. Where
// that location collides with another share's, the share stays at its old folder; when the old
// folder collides too, the library cannot be migrated. Earlier shares are decided first and
// later ones see their pins. A count of every share's current destination key stands in for
// comparing each share with every other.
void resolveDefaultNameCollisions(std::vector<Share>& shares) {
    std::unordered_map<std::string, std::size_t> destinations;
    std::vector<std::string> keys;
    keys.reserve(shares.size());
    destinations.reserve(shares.size());
    for (const Share& share : shares) {
        keys.push_back(LibraryValidation::normalized(LibraryValidation::requestedPath(share)));
        ++destinations[keys.back()];
    }

    for (std::size_t k = 0; k < shares.size(); ++k) {
        Share& share = shares[k];
        if (!isDefaultNamed(share)) continue;
        // The share's own destination is its candidate; it is counted once for itself.
        const std::string candidateKey = keys[k];
        if (destinations[candidateKey] <= 1) continue;

        std::string old = std::string(volumesPrefix) + share.mountFolderName;
        std::string oldKey = LibraryValidation::normalized(old);
        const std::size_t othersAtOld =
            destinations[oldKey] - (oldKey == candidateKey ? std::size_t{1} : std::size_t{0});
        if (othersAtOld > 0) {
            fail(std::string(locationsConflict));
        }
        --destinations[candidateKey];
        ++destinations[oldKey];
        keys[k] = std::move(oldKey);
        share.mountAtPath = std::move(old);
    }
}

}  // namespace

LibraryDocument decode(std::string_view bytes) {
    const Json root = json::parse(bytes);
    json::requireObject(root);
    const std::int64_t version = json::requireInteger(root, "version");
    if (version < 1 || version > LibraryDocument::currentVersion) {
        fail(unsupportedVersion(version));
    }

    LibraryDocument document;
    const Json& groups = json::requireArray(json::requireMember(root, "groups"), "groups");
    document.groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        document.groups.push_back(ShareGroup::fromJson(groups[i], json::path("groups", i)));
    }

    const Json& shares = json::requireArray(json::requireMember(root, "shares"), "shares");
    document.shares.reserve(shares.size());
    std::vector<std::optional<Uuid>> legacyGroupIDs;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const std::string where = json::path("shares", i);
        document.shares.push_back(Share::fromJson(shares[i], where));
        if (version == 1) legacyGroupIDs.push_back(readLegacyGroupID(shares[i], where));
    }

    if (version == LibraryDocument::currentVersion) return document;

    dropUnsupportedFields(document.shares, version);
    pinUnusableDefaultNames(document.shares);
    if (version == 1) checkLegacyMembership(document, legacyGroupIDs);
    resolveDefaultNameCollisions(document.shares);
    if (version == 1) LibraryValidation::validate(document);
    return document;
}

namespace {

// The document as a JSON tree, dumped pretty-printed with sorted keys: the format of the file.
std::string encodeThroughTree(const LibraryDocument& document) {
    Json shares = Json::array();
    for (const Share& share : document.shares) shares.push_back(share.toJson());
    Json groups = Json::array();
    for (const ShareGroup& group : document.groups) groups.push_back(group.toJson());

    Json root = Json::object();
    root["version"] = document.version;
    root["shares"] = std::move(shares);
    root["groups"] = std::move(groups);
    return json::dump(root, true);
}

// Writes the same bytes as encodeThroughTree without building the tree, which costs more than
// the writing. Strings are escaped as the JSON library escapes them; one that is not well-formed
// UTF-8 makes it give up (false), and the tree's dump then reports it as it always has.
class DocumentWriter {
  public:
    bool write(const LibraryDocument& document) {
        out_.reserve(document.shares.size() * 400 + document.groups.size() * 100 + 64);
        out_ += "{\n  \"groups\": ";
        if (document.groups.empty()) out_ += "[]";
        for (std::size_t g = 0; g < document.groups.size(); ++g) {
            const ShareGroup& group = document.groups[g];
            out_ += g == 0 ? "[\n    {\n" : ",\n    {\n";
            member(6, "id", group.id.text());
            out_ += ",\n      \"memberIDs\": ";
            if (group.memberIDs.empty()) out_ += "[]";
            for (std::size_t m = 0; m < group.memberIDs.size(); ++m) {
                out_ += m == 0 ? "[\n        \"" : ",\n        \"";
                out_ += group.memberIDs[m].text();
                out_ += '"';
            }
            if (!group.memberIDs.empty()) out_ += "\n      ]";
            out_ += ",\n";
            if (!member(6, "name", group.name)) return false;
            out_ += "\n    }";
        }
        if (!document.groups.empty()) out_ += "\n  ]";
        out_ += ",\n  \"shares\": ";
        if (document.shares.empty()) out_ += "[]";
        for (std::size_t i = 0; i < document.shares.size(); ++i) {
            out_ += i == 0 ? "[\n    {\n" : ",\n    {\n";
            if (!share(document.shares[i])) return false;
            out_ += "\n    }";
        }
        if (!document.shares.empty()) out_ += "\n  ]";
        out_ += ",\n  \"version\": " + std::to_string(document.version) + "\n}";
        return true;
    }

    std::string take() { return std::move(out_); }

  private:
    // The members of a share in key order, as the tree sorts them.
    bool share(const Share& share) {
        out_ += "      \"autoReconnect\": ";
        out_ += share.autoReconnect ? "true" : "false";
        out_ += ",\n";
        if (share.connectAs == ShareConnectAs::guest) {
            member(6, "connectAs", "guest");
            out_ += ",\n";
        }
        if (share.finderName) {
            if (!member(6, "finderName", *share.finderName)) return false;
            out_ += ",\n";
        }
        member(6, "id", share.id.text());
        out_ += ",\n";
        if (share.mountAtPath) {
            if (!member(6, "mountAtPath", *share.mountAtPath)) return false;
            out_ += ",\n";
        }
        return member(6, "mountFolderName", share.mountFolderName) && text(",\n") &&
               member(6, "name", share.name) && text(",\n") && member(6, "server", share.server) &&
               text(",\n") && member(6, "shareName", share.shareName) && text(",\n") &&
               member(6, "username", share.username);
    }

    bool text(std::string_view piece) {
        out_ += piece;
        return true;
    }

    bool member(std::size_t indent, std::string_view key, std::string_view value) {
        out_.append(indent, ' ');
        out_ += '"';
        out_ += key;
        out_ += "\": ";
        return string(value);
    }

    // A quoted string: the two-character escapes, \u00XX for the other control characters,
    // every other character as its own UTF-8 bytes.
    bool string(std::string_view value) {
        out_ += '"';
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
        const std::size_t size = value.size();
        for (std::size_t i = 0; i < size;) {
            const unsigned char c = bytes[i];
            if (c >= 0x80) {
                const std::size_t length = utf8::sequenceLength(value, i);
                if (length == 0) return false;
                out_.append(value.data() + i, length);
                i += length;
                continue;
            }
            ++i;
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    continue;
                case '\\':
                    out_ += "\\\\";
                    continue;
                case '\b':
                    out_ += "\\b";
                    continue;
                case '\f':
                    out_ += "\\f";
                    continue;
                case '\n':
                    out_ += "\\n";
                    continue;
                case '\r':
                    out_ += "\\r";
                    continue;
                case '\t':
                    out_ += "\\t";
                    continue;
                default:
                    break;
            }
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0x0F];
            } else {
                out_ += static_cast<char>(c);
            }
        }
        out_ += '"';
        return true;
    }

    std::string out_;
};

}  // namespace

std::string encode(const LibraryDocument& document) {
    if (document.version != LibraryDocument::currentVersion) {
        fail(unsupportedVersion(document.version));
    }
    DocumentWriter writer;
    if (writer.write(document)) return writer.take();
    return encodeThroughTree(document);
}

}  // namespace drivlet::LibraryDocumentCodec
