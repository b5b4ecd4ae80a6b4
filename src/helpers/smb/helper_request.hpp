#pragma once
// The one request the helper accepts on its standard input, checked strictly before anything
// else happens: exact keys, bounded texts without control characters, a host that can only be a
// host, and names that cannot walk out of a path.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"

namespace drivlet {

struct HelperRequest {
    std::string host;  // as sent: an IPv6 literal keeps its brackets
    std::string share;
    std::string user;
    SecretString password;  // empty for a guest login
    std::string path;
    std::string label;
    bool guest = false;
    bool fixture = false;  // "port" was present: a test fixture on the local machine

    int urlPort() const { return fixture ? 1445 : -1; }
    int gatePort() const { return fixture ? 1445 : 0; }
    // The host as the gate expects it: without the brackets of an IPv6 literal.
    std::string gateHost() const;
};

// A text of 1...`limit` UTF-8 bytes with no control or format character (NUL included).
std::optional<std::string> string_field(const nlohmann::json& object, std::string_view key,
                                        std::size_t limit);

// Not "." or "..", and no "/", "\" or ":".
bool is_safe_share_name(std::string_view name);

// A safe share name of at most 255 bytes with no white space or newline at either end.
bool is_safe_label(std::string_view label);

// The request when every rule holds, else none. The password's text in `object` is wiped either
// way, so that the parsed document no longer holds it.
std::optional<HelperRequest> checkHelperRequest(nlohmann::json& object);

}  // namespace drivlet
