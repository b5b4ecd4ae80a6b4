#pragma once
// Portable files and libraries for the import tests, written compactly.

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "library/share.hpp"

namespace drivlet::testing {

// A share object of a portable file with the five required keys; `extra` adds or replaces
// members.
inline json::Json fileShare(const std::string& name, const std::string& server = "nas",
                            const std::string& user = "ann",
                            json::Json extra = json::Json::object()) {
    json::Json share{{"name", name},
                     {"server", server},
                     {"shareName", name},
                     {"username", user},
                     {"mountFolderName", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it) share[it.key()] = *it;
    return share;
}

inline json::Json fileGroup(const std::string& name, std::vector<std::string> members) {
    return {{"name", name}, {"memberNames", members}};
}

inline std::string portableFile(int version, std::vector<json::Json> shares,
                                std::vector<json::Json> groups = {}) {
    json::Json file{
        {"version", version}, {"shares", json::Json::array()}, {"groups", json::Json::array()}};
    for (json::Json& share : shares) file["shares"].push_back(std::move(share));
    for (json::Json& group : groups) file["groups"].push_back(std::move(group));
    return json::dump(file);
}

// A saved share whose SMB share name and mount folder are its name.
inline Share savedShare(const std::string& name, const std::string& server = "nas",
                        const std::string& user = "ann",
                        ShareConnectAs mode = ShareConnectAs::registeredUser) {
    return Share(Uuid::random(), name, server, name, user, name, false, std::nullopt, std::nullopt,
                 mode);
}

// The sentence of whatever the body throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    return "(no error)";
}

}  // namespace drivlet::testing
