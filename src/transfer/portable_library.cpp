#include "transfer/portable_library.hpp"

#include <unordered_map>

#include "library/library_document.hpp"
#include "library/library_validation.hpp"

namespace drivlet {

namespace {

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
    if (autoReconnect) object["autoReconnect"] = *autoReconnect;
    if (mountAtPath) object["mountAtPath"] = *mountAtPath;
    if (finderName) object["finderName"] = *finderName;
    if (connectAs == ShareConnectAs::guest) object["connectAs"] = "guest";
    if (connectAs != ShareConnectAs::guest && password && !password->empty() &&
        passwordsSwitchedOn(userInfo)) {
        object["password"] = password->reveal();
    }
    return object;
}

PortableShare PortableShare::fromJson(const json::Json& object, std::string_view where) {
    json::requireObject(object, where);
    PortableShare share;
    share.name = json::requireString(object, "name", where);
    share.server = json::requireString(object, "server", where);
    share.shareName = json::requireString(object, "shareName", where);
    share.username = json::requireString(object, "username", where);
    share.mountFolderName = json::requireString(object, "mountFolderName", where);
    share.mountAtPath = json::optionalString(object, "mountAtPath", where);
    share.finderName = json::optionalString(object, "finderName", where);
    share.autoReconnect = json::optionalBool(object, "autoReconnect", where);
    if (const auto mode = json::optionalString(object, "connectAs", where)) {
        if (*mode == "guest") {
            share.connectAs = ShareConnectAs::guest;
        } else if (*mode != "registeredUser") {
            throw json::JsonError("The data couldn't be read because the value at " +
                                  json::path(where, "connectAs") +
                                  " is not \"registeredUser\" or \"guest\".");
        }
    }
    if (auto password = json::optionalString(object, "password", where)) {
        share.password = SecretString(std::move(*password));
    }
    return share;
}

Share PortableShare::makeShare(const Uuid& id, const std::optional<std::string>& displayName,
                               const std::optional<std::string>& folderName, bool reconnect) const {
    return Share(id, displayName.value_or(name), server, shareName, username,
                 folderName.value_or(mountFolderName), reconnect, mountAtPath, finderName,
                 connectAs);
}

json::Json PortableGroup::toJson() const {
    json::Json object = json::Json::object();
    object["name"] = name;
    object["memberNames"] = memberNames;
    return object;
}

PortableGroup PortableGroup::fromJson(const json::Json& object, std::string_view where) {
    json::requireObject(object, where);
    PortableGroup group;
    group.name = json::requireString(object, "name", where);
    const std::string membersPath = json::path(where, "memberNames");
    const json::Json& members =
        json::requireArray(json::requireMember(object, "memberNames", where), membersPath);
    group.memberNames.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        group.memberNames.push_back(json::asString(members[i], json::path(membersPath, i)));
    }
    return group;
}

json::Json PortableLibraryDocument::toJson(const json::Json& userInfo) const {
    json::Json object = json::Json::object();
    object["version"] = version;
    json::Json shareArray = json::Json::array();
    for (const PortableShare& share : shares) shareArray.push_back(share.toJson(userInfo));
    json::Json groupArray = json::Json::array();
    for (const PortableGroup& group : groups) groupArray.push_back(group.toJson());
    object["shares"] = std::move(shareArray);
    object["groups"] = std::move(groupArray);
    return object;
}

PortableLibraryDocument PortableLibraryDocument::fromJson(const json::Json& value) {
    json::requireObject(value);
    PortableLibraryDocument document;
    document.version = static_cast<int>(json::requireInteger(
        value, "version", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    const json::Json& shares = json::requireArray(json::requireMember(value, "shares"), "shares");
    document.shares.reserve(shares.size());
    for (std::size_t i = 0; i < shares.size(); ++i) {
        document.shares.push_back(PortableShare::fromJson(shares[i], json::path("shares", i)));
    }
    const json::Json& groups = json::requireArray(json::requireMember(value, "groups"), "groups");
    document.groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        document.groups.push_back(PortableGroup::fromJson(groups[i], json::path("groups", i)));
    }
    return document;
}

namespace PortableLibrary {

std::string exportLibrary(int version, const std::vector<Share>& shares,
                          const std::vector<ShareGroup>& groups,
                          const std::map<Uuid, SecretString>& passwords) {
    LibraryDocument library(shares, groups);
    library.version = version;
    LibraryValidation::validate(library);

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
    document.version = anyFinderName ? 3 : anyMountAtPath ? 2 : 1;
    document.shares.reserve(shares.size());
    for (const Share& share : shares) {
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
            if (const auto it = names.find(member); it != names.end()) {
                portable.memberNames.push_back(*it->second);
            }
        }
        document.groups.push_back(std::move(portable));
    }

    json::Json userInfo = json::Json::object();
    if (!passwords.empty()) userInfo[std::string(passwordExportKey)] = true;
    json::Json encoded = document.toJson(userInfo);
    std::string bytes = json::dump(encoded, true);
    // The encoded tree held the passwords in plain text; clear its copies.
    for (json::Json& share : encoded["shares"]) {
        if (auto it = share.find("password"); it != share.end()) {
            wipeString(it->get_ref<std::string&>());
        }
    }
    return bytes;
}

}  // namespace PortableLibrary

}  // namespace drivlet
