/*
 * Splits a URL into its parts and converts percent escapes both ways. parse() cuts the
 * still-encoded text from the outside in: scheme, fragment, query, path, then the authority into
 * user info, host and port. Each part is checked against the characters it may hold, and the first
 * failure yields none. User, password, host and path are decoded only after their delimiters have
 * been found, so an escaped delimiter counts as data.
 */
#include "base/smb_url.hpp"

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace drivlet {

namespace {

using ascii::isAlpha;
using ascii::isDigit;
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}
using ascii::hexValue;

// Every character is unreserved, a sub-delimiter, one of `extra`, or a well-formed "%XX".
bool allowed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the "%": in "a%4" i is 1 and i + 2 equals the
            // size 3, so the text is refused.
            if (i + 2 >= text.size()) return false;
            if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// An IP literal between brackets: hexadecimal digits, ":" and "." (IPv6, possibly with an
// embedded IPv4 tail), or a "v" future form.
bool isIpLiteral(std::string_view inner) {
    if (inner.empty()) return false;
    if (inner[0] == 'v' || inner[0] == 'V') return allowed(inner, ":");
    for (char c : inner) {
        if (hexValue(c) < 0 && c != ':' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    auto decoded = percentDecodedBytes(text);
    // Escapes can produce any byte, so the UTF-8 check runs on the decoded result: "%C3%A9"
    // passes, a lone "%FF" does not.
    if (!decoded || !text::isValidUtf8(*decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> percentDecodedBytes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string percentEncodedUnreserved(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c)) {
            encoded += c;
        } else {
            // char may be signed; without the cast a byte such as 0xE9 could be negative and byte
            // >> 4 would index outside the digits. As unsigned it gives "%E9".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<SmbUrl> SmbUrl::parse(std::string_view text) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // colon + 1 is at most the size, so substr cannot throw for text that ends at the colon; it
    // gives an empty view, which is refused.
    if (text.substr(colon + 1, 2) != "//") return std::nullopt;

    SmbUrl url;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);

    // The fragment is cut before the query because it may itself contain "?": in "a#b?c" the
    // fragment is "b?c" and there is no query. A second "#" is refused, as it is not among the
    // allowed extras.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!allowed(fragment, ":@/?")) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!allowed(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    const std::size_t slash = rest.find('/');
    // Without a slash, substr(0, npos) takes all that is left as the authority, and the path is
    // empty.
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (!allowed(path, ":@/")) return std::nullopt;

    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!allowed(userInfo, ":")) return std::nullopt;
        // The first colon splits the user info, and it does so before decoding: "a%3Ab:c:d" gives
        // user "a:b" and password "c:d".
        const std::size_t split = userInfo.find(':');
        auto user = percentDecoded(userInfo.substr(0, split));
        if (!user) return std::nullopt;
        url.user = std::move(*user);
        if (split != std::string_view::npos) {
            auto password = percentDecoded(userInfo.substr(split + 1));
            if (!password) return std::nullopt;
            url.password = std::move(*password);
        }
        authority = authority.substr(at + 1);
        if (authority.find('@') != std::string_view::npos) return std::nullopt;
    }

    std::string_view host = authority;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || !isIpLiteral(authority.substr(1, close - 1))) {
            return std::nullopt;
        }
        // The brackets stay in the host. The port is looked for only after them, since the colons
        // inside the literal would otherwise be taken for the port's.
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const std::size_t portColon = authority.find(':');
        if (portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            hasPort = true;
            portText = authority.substr(portColon + 1);
        }
        if (!allowed(host, "")) return std::nullopt;
    }
    if (hasPort) {
        // An empty port passes: "host:" sets port to an empty string, while "host" leaves it
        // unset.
        for (char c : portText) {
            if (!isDigit(c)) return std::nullopt;
        }
        url.port = std::string(portText);
    }
    auto decodedHost = percentDecoded(host);
    auto decodedPath = percentDecoded(path);
    if (!decodedHost || !decodedPath) return std::nullopt;
    url.host = std::move(*decodedHost);
    url.path = std::move(*decodedPath);
    return url;
}

}  // namespace drivlet
