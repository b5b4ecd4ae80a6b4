// Share equality, hashing and the share object of the library file.

#include "library/share.hpp"

#include "base/text.hpp"
#include "library/json_uuid.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

// Only guest has its own branch; whatever else is passed reads as "registeredUser".
std::string_view toString(ShareConnectAs mode) {
    return mode == ShareConnectAs::guest ? "guest" : "registeredUser";
}

// The initialisers follow the declaration order of the struct, where the two optional texts come
// before autoReconnect, and not the parameter order. Parameters shadow the members of the same
// name, so inside the initialisers each name means the argument, which is moved from at most once.
Share::Share(Uuid id, std::string name, std::string server, std::string shareName,
             std::string username, std::string mountFolderName, bool autoReconnect,
             std::optional<std::string> mountAtPath, std::optional<std::string> finderName,
             ShareConnectAs connectAs)
    : id(id),
      name(std::move(name)),
      server(std::move(server)),
      shareName(std::move(shareName)),
      username(std::move(username)),
      mountFolderName(std::move(mountFolderName)),
      mountAtPath(std::move(mountAtPath)),
      finderName(std::move(finderName)),
      autoReconnect(autoReconnect),
      connectAs(connectAs) {}

// Takes part in the same contract as std::hash<Share> below: a field compared here in a looser way
// than it is hashed there would let equal shares land in different buckets. A new field needs
// adding to both.
bool operator==(const Share& a, const Share& b) {
    return a.id == b.id && text::canonicallyEqual(a.name, b.name) &&
           text::canonicallyEqual(a.server, b.server) &&
           text::canonicallyEqual(a.shareName, b.shareName) &&
           text::canonicallyEqual(a.username, b.username) &&
           text::canonicallyEqual(a.mountFolderName, b.mountFolderName) &&
           canonicallyEqualOptional(a.mountAtPath, b.mountAtPath) &&
           canonicallyEqualOptional(a.finderName, b.finderName) &&
           a.autoReconnect == b.autoReconnect && a.connectAs == b.connectAs;
}

json::Json Share::toJson() const {
    // These seven keys are written even when their text is empty, because fromJson requires all of
    // them except autoReconnect.
    json::Json object = {
        {"id", id.text()},
        {"name", name},
        {"server", server},
        {"shareName", shareName},
        {"username", username},
        {"mountFolderName", mountFolderName},
        {"autoReconnect", autoReconnect},
    };
    // The test is for presence, not content: an unset optional leaves its key out, while a set but
    // empty text is still written as "".
    if (mountAtPath) object["mountAtPath"] = *mountAtPath;
    if (finderName) object["finderName"] = *finderName;
    // Registered user is the default that fromJson assumes for a missing key, so leaving it out
    // loses nothing on the way back.
    if (connectAs == ShareConnectAs::guest) object["connectAs"] = "guest";
    return object;
}

// Starts from a default share and fills it key by key; the first failing key throws, so no
// half-read share is returned. The where argument is the path of this object, used to name the
// faulty place in error texts.
Share Share::fromJson(const json::Json& object, std::string_view where) {
    Share share;
    share.id = uuidFromJson(json::requireMember(object, "id", where), json::path(where, "id"));
    share.name = json::requireString(object, "name", where);
    share.server = json::requireString(object, "server", where);
    share.shareName = json::requireString(object, "shareName", where);
    share.username = json::requireString(object, "username", where);
    share.mountFolderName = json::requireString(object, "mountFolderName", where);
    // A file without this key loads with reconnection off.
    share.autoReconnect = json::optionalBool(object, "autoReconnect", where).value_or(false);
    share.mountAtPath = json::optionalString(object, "mountAtPath", where);
    share.finderName = json::optionalString(object, "finderName", where);
    // A missing key and an explicit "registeredUser" both leave the default in place. The
    // comparison is exact, so "Guest" with a capital throws instead of falling back silently.
    if (auto mode = json::optionalString(object, "connectAs", where)) {
        if (*mode == "guest") {
            share.connectAs = ShareConnectAs::guest;
        } else if (*mode != "registeredUser") {
            throw json::JsonError("The data couldn't be read because the value at " +
                                  json::path(where, "connectAs") +
                                  " is not \"registeredUser\" or \"guest\".");
        }
    }
    return share;
}

}  // namespace drivlet

// Texts go through the canonical hash because equality is canonical: "é" as one code point and as
// "e" plus a combining accent are equal and must hash alike.
std::size_t std::hash<drivlet::Share>::operator()(const drivlet::Share& s) const noexcept {
    using drivlet::text::canonicalHash;
    std::size_t seed = std::hash<drivlet::Uuid>{}(s.id);
    drivlet::hashCombine(seed, canonicalHash(s.name));
    drivlet::hashCombine(seed, canonicalHash(s.server));
    drivlet::hashCombine(seed, canonicalHash(s.shareName));
    drivlet::hashCombine(seed, canonicalHash(s.username));
    drivlet::hashCombine(seed, canonicalHash(s.mountFolderName));
    drivlet::hashCombine(seed, drivlet::canonicalHashOptional(s.mountAtPath));
    drivlet::hashCombine(seed, drivlet::canonicalHashOptional(s.finderName));
    drivlet::hashCombine(seed, s.autoReconnect ? 1 : 0);
    drivlet::hashCombine(seed, static_cast<std::size_t>(s.connectAs));
    return seed;
}
