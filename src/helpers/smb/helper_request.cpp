/*
 * Turns a parsed JSON document into a HelperRequest, or into nothing at the first broken rule,
 * without saying which. checkHelperRequest() takes the password out first, then checks the version
 * and the set of keys, then the texts through string_field(), and last the rules that belong to
 * single fields. The request is filled in only after all checks, so a partly checked one is never
 * returned.
 */
#include "helpers/smb/helper_request.hpp"

#include <cmath>

#include "base/ascii.hpp"
#include "base/smb_url.hpp"
#include "base/text.hpp"

namespace drivlet {

namespace {

constexpr std::size_t kLongestHost = 253;
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestPath = 1023;
constexpr std::size_t kLongestPassword = 16384;

// A JSON number whose value is exactly `expected` (1 and 1.0 alike).
bool isIntegerValue(const nlohmann::json& value, std::int64_t expected) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            // Compared as unsigned, since a huge value such as 18446744073709551615 would turn
            // into -1 in a signed type.
            return expected >= 0 && value.get<std::uint64_t>() == std::uint64_t(expected);
        }
        return value.get<std::int64_t>() == expected;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) && number == static_cast<double>(expected);
    }
    return false;
}

bool hostIsAcceptable(const std::string& host) {
    // These characters would end the host, or start user information, a query, a fragment or a
    // percent escape, once the host is put into a URL.
    for (char c : std::string_view("/\\@?#%")) {
        if (host.find(c) != std::string::npos) return false;
    }
    for (char32_t c : text::toUtf32(host)) {
        if (text::isWhitespaceOrNewline(c)) return false;
    }
    // The host is tried out in a URL and must come back as a host and nothing more: one that
    // brings its own port, user or password is refused.
    const std::optional<SmbUrl> url = SmbUrl::parse("smb://" + host + "/share");
    return url && !url->host.empty() && url->path == "/share" && !url->user && !url->password &&
           !url->port;
}

// Reads the password and wipes its text in the document.
std::optional<SecretString> takePassword(nlohmann::json& object, bool guest) {
    const auto member = object.find("password");
    if (member == object.end() || !member->is_string()) return std::nullopt;
    std::string& text = member->get_ref<std::string&>();
    // The copy must come before the wipe, which destroys the text in the document.
    SecretString password(text);
    wipeString(text);
    // A guest request must still carry the password key, with an empty string. Otherwise 1 to
    // 16384 bytes are needed, and no NUL, which would cut the password short where it is passed on
    // as a C string.
    if (guest) {
        if (!password.empty()) return std::nullopt;
    } else if (password.empty() || password.size() > kLongestPassword ||
               password.reveal().find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return password;
}

}  // namespace

std::string HelperRequest::gateHost() const {
    // "[fe80::1]" becomes "fe80::1". The length test comes first because front() and back() need a
    // text that is not empty.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

std::optional<std::string> string_field(const nlohmann::json& object, std::string_view key,
                                        std::size_t limit) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    const std::string& value = member->get_ref<const std::string&>();
    // The limit counts bytes, not characters: with 255, a name of 128 two-byte letters is too
    // long.
    if (value.empty() || value.size() > limit) return std::nullopt;
    if (!text::isValidUtf8(value) || value.find('\0') != std::string::npos) return std::nullopt;
    if (text::containsControlCharacters(value)) return std::nullopt;
    return value;
}

bool is_safe_share_name(std::string_view name) {
    // Only the whole names are refused; "a..b" passes. So does an empty name, which string_field()
    // has already turned away for a request.
    if (name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

bool is_safe_label(std::string_view label) {
    if (!is_safe_share_name(label) || label.size() >= 256) return false;
    return text::trimmed(label) == label;
}

std::optional<HelperRequest> checkHelperRequest(nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const bool hasGuest = object.contains("guest");
    // Wiped before any refusal, so that no path leaves the password in the document.
    std::optional<SecretString> password = takePassword(object, hasGuest);

    const auto version = object.find("version");
    if (version == object.end() || !isIntegerValue(*version, 1)) return std::nullopt;
    const bool hasPort = object.contains("port");
    // The seven required keys are version, host, share, user, password, path and label. Each is
    // looked up by itself, so a matching count proves that no unknown key is present; with both
    // port and guest it is 9.
    if (object.size() != 7u + (hasPort ? 1u : 0u) + (hasGuest ? 1u : 0u)) return std::nullopt;
    // A guest key of false is refused, not read as an ordinary login.
    if (hasGuest && object["guest"] != true) return std::nullopt;

    HelperRequest request;
    auto host = string_field(object, "host", kLongestHost);
    auto share = string_field(object, "share", kLongestName);
    auto user = string_field(object, "user", kLongestName);
    auto path = string_field(object, "path", kLongestPath);
    auto label = string_field(object, "label", kLongestName);
    if (!host || !share || !user || !path || !label) return std::nullopt;
    if (hasGuest && !ascii::equalsIgnoringCase(*user, "guest")) return std::nullopt;
    if (!password) return std::nullopt;
    if (!hostIsAcceptable(*host)) return std::nullopt;
    if (!is_safe_share_name(*share)) return std::nullopt;
    if (user->find_first_of("/:") != std::string::npos) return std::nullopt;
    if (!is_safe_label(*label)) return std::nullopt;
    // The port can have one value and one host, compared as text, so "localhost" is refused. That
    // is why the request keeps only a flag, from which urlPort() and gatePort() give the number
    // back.
    if (hasPort && (!isIntegerValue(object["port"], 1445) || *host != "127.0.0.1")) {
        return std::nullopt;
    }

    request.host = std::move(*host);
    request.share = std::move(*share);
    request.user = std::move(*user);
    request.password = std::move(*password);
    request.path = std::move(*path);
    request.label = std::move(*label);
    request.guest = hasGuest;
    request.fixture = hasPort;
    return request;
}

}  // namespace drivlet
