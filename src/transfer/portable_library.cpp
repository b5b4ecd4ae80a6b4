/*
 * Converts library shares and groups to the portable JSON form and back. On the way out,
 * exportLibrary validates the library, picks the file version, swaps member identifiers for share
 * names and dumps the tree that the toJson methods build. On the way in, fromJson and takeFromJson
 * run the same decoding templates, and the constness of the tree decides whether strings are
 * copied or moved. Decoding checks keys, types and the "connectAs" value; duplicate names and
 * unknown group members are left to the import's validation. Passwords enter the tree as plain
 * text under a switch that exportLibrary sets.
 */
#include "transfer/portable_library.hpp"

#include <functional>
#include <limits>
#include <unordered_map>

#include "library/library_document.hpp"
#include "library/library_validation.hpp"

namespace drivlet {

namespace {

// The number 1, the text "true", a missing key and a `userInfo` that is no object all count as
// off.
bool passwordsSwitchedOn(const json::Json& userInfo) {
    if (!userInfo.is_object()) return false;
    const auto it = userInfo.find(std::string(PortableLibrary::passwordExportKey));
    return it != userInfo.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

json::Json PortableShare::toJson(const json::Json& userInfo) const {
    json::Json object = json::Json::object();
    object["name"] = name;
    object["server"] = server;
    object["shareName"] = shareName;
    object["username"] = username;
    object["mountFolderName"] = mountFolderName;
    // Tests presence, not the value: a stored false is written as false, while none leaves the key
    // out, so the two stay distinct when read back.
    if (autoReconnect) object["autoReconnect"] = *autoReconnect;
    if (mountAtPath) object["mountAtPath"] = *mountAtPath;
    if (finderName) object["finderName"] = *finderName;
    // A registered user is left implicit, because decodeShare keeps that default when the key is
    // absent.
    if (connectAs == ShareConnectAs::guest) object["connectAs"] = "guest";
    if (connectAs != ShareConnectAs::guest && password && !password->empty() &&
        passwordsSwitchedOn(userInfo)) {
        // Puts the plain text into the tree, so wiping it falls to the caller; exportLibrary does
        // that after dumping.
        object["password"] = password->reveal();
    }
    return object;
}

namespace {

// The decoding of the file's objects. A value of the expected type is read straight from the
// tree; anything else goes to the strict reader, which fails with its usual text (or reads the
// value as it always does). So a well-formed file costs no key paths, which only error texts
// need, and `Tree` = json::Json (a tree the caller gives up) lets the strings move out of it.
template <class Tree>
class Decoding {
  public:
    // `where` gives the object's key path on demand.
    Decoding(Tree& object, std::function<std::string()> where)
        : object_(object), where_(std::move(where)) {
        // `where_` is called only once a check has failed, here and in the readers below.
        if (!object_.is_object()) json::requireObject(object_, where_());
    }

    // A missing key and a value of the wrong type both fall through to the strict reader, which
    // words the error.
    std::string required(std::string_view key) const {
        if (Tree* value = found(key); value != nullptr && value->is_string()) return take(*value);
        return json::requireString(object_, key, where_());
    }
    std::optional<std::string> optional(std::string_view key) const {
        Tree* value = found(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        if (value->is_string()) return take(*value);
        return json::optionalString(object_, key, where_());
    }
    std::optional<bool> optionalBool(std::string_view key) const {
        Tree* value = found(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        if (value->is_boolean()) return value->template get<bool>();
        return json::optionalBool(object_, key, where_());
    }
    std::string where() const { return where_(); }
    const json::Json& object() const { return object_; }

    static std::string take(const json::Json& value) { return value.get_ref<const std::string&>(); }
    // Chosen when the tree is mutable. It leaves the source string unspecified, so a key must be
    // read only once, and the caller must have checked that the value is a string.
    static std::string take(json::Json& value) { return std::move(value.get_ref<std::string&>()); }

  private:
    // Gives a pointer into the tree itself, so that `take` can move from the value; null means the
    // key is absent.
    Tree* found(std::string_view key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    Tree& object_;
    std::function<std::string()> where_;
};

template <class Tree>
PortableShare decodeShare(Tree& object, std::function<std::string()> where) {
    const Decoding<Tree> read(object, std::move(where));
    PortableShare share;
    share.name = read.required("name");
    share.server = read.required("server");
    share.shareName = read.required("shareName");
    share.username = read.required("username");
    share.mountFolderName = read.required("mountFolderName");
    share.mountAtPath = read.optional("mountAtPath");
    share.finderName = read.optional("finderName");
    share.autoReconnect = read.optionalBool("autoReconnect");
    if (const auto mode = read.optional("connectAs")) {
        if (*mode == "guest") {
            share.connectAs = ShareConnectAs::guest;
        } else if (*mode != "registeredUser") {
            throw json::JsonError("The data couldn't be read because the value at " +
                                  json::path(read.where(), "connectAs") +
                                  " is not \"registeredUser\" or \"guest\".");
        }
    }
    // An empty password is kept as a present value here; it is toJson that leaves empty ones out.
    if (auto password = read.optional("password")) {
        share.password = SecretString(std::move(*password));
    }
    return share;
}

template <class Tree>
PortableGroup decodeGroup(Tree& object, std::function<std::string()> where) {
    const Decoding<Tree> read(object, std::move(where));
    PortableGroup group;
    group.name = read.required("name");
    // Holds `read` by reference, so it must not outlive this call. The path is built only on the
    // strict branches below.
    const auto membersPath = [&read] { return json::path(read.where(), "memberNames"); };
    Tree* members = nullptr;
    if (const auto it = object.find("memberNames"); it != object.end() && it->is_array()) {
        members = &*it;
    } else {
        // Reached when the key is missing or its value is no array; the strict checks throw for
        // either. The second lookup gives a pointer with the constness of `Tree`, which moving the
        // names needs.
        json::requireArray(json::requireMember(object, "memberNames", read.where()), membersPath());
        members = &*object.find("memberNames");
    }
    group.memberNames.reserve(members->size());
    for (std::size_t i = 0; i < members->size(); ++i) {
        // Moving a name out empties the string but keeps the element, so the array's size and the
        // indexes in error paths stay right.
        Tree& member = (*members)[i];
        if (member.is_string()) {
            group.memberNames.push_back(Decoding<Tree>::take(member));
        } else {
            group.memberNames.push_back(json::asString(member, json::path(membersPath(), i)));
        }
    }
    return group;
}

template <class Tree>
PortableLibraryDocument decodeDocument(Tree& value) {
    json::requireObject(value);
    PortableLibraryDocument document;
    // The bounds are those of int, so the cast cannot change the number. A version such as 7
    // decodes here and is refused later by the import's range check.
    document.version = static_cast<int>(json::requireInteger(
        value, "version", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    json::requireArray(json::requireMember(value, "shares"), "shares");
    // Looked up again after the checks to get a reference of type `Tree`, through which strings
    // can move. Shares are decoded before groups, so a file with errors in both reports the one in
    // its shares.
    Tree& shares = *value.find("shares");
    document.shares.reserve(shares.size());
    for (std::size_t i = 0; i < shares.size(); ++i) {
        // Captures the index by value and builds the path only if decoding this share fails.
        document.shares.push_back(decodeShare(shares[i], [i] { return json::path("shares", i); }));
    }
    json::requireArray(json::requireMember(value, "groups"), "groups");
    Tree& groups = *value.find("groups");
    document.groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        document.groups.push_back(decodeGroup(groups[i], [i] { return json::path("groups", i); }));
    }
    return document;
}

}  // namespace

// The const tree selects copying, so the caller's object stays intact. The view in `where` is used
// only during this call.
PortableShare PortableShare::fromJson(const json::Json& object, std::string_view where) {
    return decodeShare(object, [where] { return std::string(where); });
}

// A given but empty display name or folder name still replaces the file's, as only none falls
// back. The reconnect setting comes from the argument alone; the file's own autoReconnect is not
// consulted.
Share PortableShare::makeShare(const Uuid& id, const std::optional<std::string>& displayName,
                               const std::optional<std::string>& folderName, bool reconnect) const {
    return Share(id, displayName.value_or(name), server, shareName, username,
                 folderName.value_or(mountFolderName), reconnect, mountAtPath, finderName,
                 connectAs);
}

json::Json PortableGroup::toJson() const {
    json::Json object = json::Json::object();
    object["name"] = name;
    // Written even for a group without members, as an empty array, because decodeGroup requires
    // the key.
    object["memberNames"] = memberNames;
    return object;
}

PortableGroup PortableGroup::fromJson(const json::Json& object, std::string_view where) {
    return decodeGroup(object, [where] { return std::string(where); });
}

json::Json PortableLibraryDocument::toJson(const json::Json& userInfo) const {
    json::Json object = json::Json::object();
    object["version"] = version;
    // Starts as an array so that a document without shares writes [] and not null, which decoding
    // would refuse.
    json::Json shareArray = json::Json::array();
    for (const PortableShare& share : shares) shareArray.push_back(share.toJson(userInfo));
    json::Json groupArray = json::Json::array();
    for (const PortableGroup& group : groups) groupArray.push_back(group.toJson());
    object["shares"] = std::move(shareArray);
    object["groups"] = std::move(groupArray);
    return object;
}

PortableLibraryDocument PortableLibraryDocument::fromJson(const json::Json& value) {
    return decodeDocument(value);
}

PortableLibraryDocument PortableLibraryDocument::takeFromJson(json::Json& value) {
    return decodeDocument(value);
}

namespace PortableLibrary {

std::string exportLibrary(int version, const std::vector<Share>& shares,
                          const std::vector<ShareGroup>& groups,
                          const std::map<Uuid, SecretString>& passwords) {
    // `version` serves only this validation; the file's own version is worked out below from the
    // content.
    LibraryDocument library(shares, groups);
    library.version = version;
    LibraryValidation::validate(library);

    // Points at the names in the caller's `shares`, which outlive the map, to avoid copying them.
    std::unordered_map<Uuid, const std::string*> names;
    names.reserve(shares.size());
    bool anyFinderName = false;
    bool anyMountAtPath = false;
    for (const Share& share : shares) {
        names.emplace(share.id, &share.name);
        anyFinderName = anyFinderName || share.finderName.has_value();
        anyMountAtPath = anyMountAtPath || share.mountAtPath.has_value();
    }

    PortableLibraryDocument document;
    // A Finder name outranks a Mount At path: one share with each gives 3, Mount At paths alone
    // give 2, neither gives 1. The import refuses these fields in lower versions, so a new field
    // needs its own step here and there.
    document.version = anyFinderName ? 3 : anyMountAtPath ? 2 : 1;
    document.shares.reserve(shares.size());
    for (const Share& share : shares) {
        // Filled by position, so the order must match the fields of PortableShare. Since
        // autoReconnect is set from every share, exported files state it even when it is false.
        PortableShare portable{share.name,       share.server,          share.shareName,
                               share.username,   share.mountFolderName, share.mountAtPath,
                               share.finderName, share.autoReconnect,   share.connectAs,
                               std::nullopt};
        if (share.connectAs != ShareConnectAs::guest) {
            if (const auto it = passwords.find(share.id); it != passwords.end()) {
                portable.password = it->second;
            }
        }
        document.shares.push_back(std::move(portable));
    }
    document.groups.reserve(groups.size());
    for (const ShareGroup& group : groups) {
        PortableGroup portable{group.name, {}};
        for (const Uuid& member : group.memberIDs) {
            // An identifier without a share in `shares` is passed over: members A, X, B with X
            // unknown give the names of A and B, in that order.
            if (const auto it = names.find(member); it != names.end()) {
                portable.memberNames.push_back(*it->second);
            }
        }
        document.groups.push_back(std::move(portable));
    }

    json::Json userInfo = json::Json::object();
    // One entry in the map turns the switch on for the whole file; toJson still decides share by
    // share, leaving out guests and empty passwords.
    if (!passwords.empty()) userInfo[std::string(passwordExportKey)] = true;
    json::Json encoded = document.toJson(userInfo);
    // Must come before the wipe below, which destroys the text that is being written.
    std::string bytes = json::dump(encoded, true);
    // The encoded tree held the passwords in plain text; clear its copies.
    for (json::Json& share : encoded["shares"]) {
        // Shares without a password lack the key. Where it exists, toJson wrote a string, as
        // get_ref requires.
        if (auto it = share.find("password"); it != share.end()) {
            wipeString(it->get_ref<std::string&>());
        }
    }
    return bytes;
}

}  // namespace PortableLibrary

}  // namespace drivlet
