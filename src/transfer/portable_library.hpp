#pragma once
// The portable library file: chosen shares and groups without identifiers (shares are known by
// display name, groups list members by name), optionally with plain-text passwords. Written in
// the lowest of versions 1 to 3 that holds its content.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet {

// The encoder's user information: a JSON object of switches (see
// PortableLibrary::passwordExportKey).
struct PortableShare {
    std::string name;
    std::string server;
    std::string shareName;
    std::string username;
    std::string mountFolderName;
    std::optional<std::string> mountAtPath;
    std::optional<std::string> finderName;
    std::optional<bool> autoReconnect;  // none when the file does not say
    ShareConnectAs connectAs = ShareConnectAs::registeredUser;
    std::optional<SecretString> password;

    // Exact text equality of every field.
    friend bool operator==(const PortableShare&, const PortableShare&) = default;

    // The share object. "password" only when `userInfo` holds exactly true under
    // PortableLibrary::passwordExportKey and the password is non-empty, never for a guest share;
    // "connectAs" only for a guest share.
    json::Json toJson(const json::Json& userInfo) const;
    // The reading rules: five required strings; optional members may be absent or null;
    // "connectAs" other than "registeredUser" or "guest" fails; other keys are ignored.
    static PortableShare fromJson(const json::Json& object, std::string_view where = "");

    // A library share with the given identifier; display name and mount folder from the
    // arguments when given, else from the file. The password is not part of a saved share.
    Share makeShare(const Uuid& id, const std::optional<std::string>& displayName,
                    const std::optional<std::string>& mountFolderName, bool autoReconnect) const;
};

struct PortableGroup {
    std::string name;
    std::vector<std::string> memberNames;

    friend bool operator==(const PortableGroup&, const PortableGroup&) = default;

    json::Json toJson() const;
    static PortableGroup fromJson(const json::Json& object, std::string_view where = "");
};

struct PortableLibraryDocument {
    int version = 1;
    std::vector<PortableShare> shares;
    std::vector<PortableGroup> groups;

    friend bool operator==(const PortableLibraryDocument&,
                           const PortableLibraryDocument&) = default;

    json::Json toJson(const json::Json& userInfo) const;
    // Any integer version is read here; the import checks the range.
    static PortableLibraryDocument fromJson(const json::Json& value);
    // The same reading, moving the strings out of the tree instead of copying them: the tree
    // keeps its shape, and its strings are left empty or unspecified.
    static PortableLibraryDocument takeFromJson(json::Json& value);
};

namespace PortableLibrary {

// The switch that turns password members on when it holds exactly true.
inline constexpr std::string_view passwordExportKey = "Pondrix.portablePasswordExport";

// The bytes of an export file for a library document (version, shares, groups) and the
// passwords by share identifier. Validates the document first (its error is passed on);
// passwords are written only when the map is not empty, never for guest shares and never
// when empty. Reads no passwords and touches no files.
std::string exportLibrary(int version, const std::vector<Share>& shares,
                          const std::vector<ShareGroup>& groups,
                          const std::map<Uuid, SecretString>& passwords);

}  // namespace PortableLibrary

}  // namespace drivlet
