#pragma once
// A saved SMB share: a plain value. Text fields compare under canonical equivalence.

#include <cstddef>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/uuid.hpp"

namespace drivlet {

enum class ShareConnectAs { registeredUser, guest };

std::string_view toString(ShareConnectAs mode);

struct Share {
    Uuid id;
    std::string name;
    std::string server;
    std::string shareName;
    std::string username;
    std::string mountFolderName;
    std::optional<std::string> mountAtPath;
    std::optional<std::string> finderName;
    bool autoReconnect = false;
    ShareConnectAs connectAs = ShareConnectAs::registeredUser;

    Share() = default;
    // Construction in the documented argument order.
    Share(Uuid id, std::string name, std::string server, std::string shareName,
          std::string username, std::string mountFolderName, bool autoReconnect,
          std::optional<std::string> mountAtPath = std::nullopt,
          std::optional<std::string> finderName = std::nullopt,
          ShareConnectAs connectAs = ShareConnectAs::registeredUser);

    friend bool operator==(const Share& a, const Share& b);

    // The library file's object form (sorted keys; "connectAs" only for guest shares).
    json::Json toJson() const;
    // Throws json::JsonError on a missing key, a wrong type, a bad UUID or connectAs value.
    static Share fromJson(const json::Json& object, std::string_view where = "");
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::Share> {
    std::size_t operator()(const drivlet::Share& s) const noexcept;
};
template <>
struct std::hash<drivlet::ShareConnectAs> {
    std::size_t operator()(drivlet::ShareConnectAs m) const noexcept {
        return static_cast<std::size_t>(m);
    }
};
