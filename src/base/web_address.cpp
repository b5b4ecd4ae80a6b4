/*
 * Splits an address from left to right, cutting each recognised part off the front of a view. The
 * whole text is checked for forbidden characters first, so the later steps look only at structure.
 * Next come the scheme, the authority up to the first "/", "?" or "#", and inside it the userinfo,
 * host and port. Parts that are absent stay unset, which differs from being present but empty.
 */
#include "base/web_address.hpp"

#include "base/ascii.hpp"

namespace drivlet {
namespace {

using ascii::isAlpha;
using ascii::isDigit;
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool wellFormedCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
        // The length test comes first, so that a "%" among the last two characters is refused
        // without reading past the end.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    }
    return true;
}

// The scheme, when the text starts with one: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
std::optional<std::size_t> schemeLength(std::string_view text) {
    // A colon alone makes a scheme: "localhost:80/x" gives the scheme "localhost" and the path
    // "80/x", with no host.
    if (text.empty() || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<WebAddress> splitWebAddress(std::string_view text) {
    if (!wellFormedCharacters(text)) return std::nullopt;
    WebAddress address;
    std::string_view rest = text;
    if (auto length = schemeLength(rest)) {
        address.scheme = std::string(rest.substr(0, *length));
        rest.remove_prefix(*length + 1);
    }
    // Without "//" there is no authority, so the host stays unset and everything left is the path.
    if (rest.substr(0, 2) != "//") {
        address.path = std::string(rest);
        return address;
    }
    rest.remove_prefix(2);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    address.path =
        authorityEnd == std::string_view::npos ? "" : std::string(rest.substr(authorityEnd));

    // The last "@" ends the userinfo but its first ":" ends the user: "a@b:c:d@h" gives user
    // "a@b", password "c:d" and host "h".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        address.user = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            address.password = std::string(userinfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }

    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed host may hold colons, so its port is looked for only after the "]". The brackets
    // stay in the host: "[::1]:80" gives "[::1]" and "80".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            hasPort = true;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        hasPort = true;
    }
    // An empty host finds nothing here, so front() is not reached for it.
    if (host.find_first_of("[]@") != std::string_view::npos && host.front() != '[')
        return std::nullopt;
    // A colon with nothing after it passes and gives a port that is present but empty.
    if (hasPort) {
        for (char c : port)
            if (!isDigit(c)) return std::nullopt;
        address.port = std::string(port);
    }
    address.host = std::string(host);
    return address;
}

}  // namespace drivlet
