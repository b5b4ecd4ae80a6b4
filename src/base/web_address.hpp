#pragma once
// A strict splitter for web addresses: scheme ":" "//" [userinfo "@"] host [":" port] path.
// Unlike general URL libraries it keeps every part exactly as written (no case folding of the
// scheme or host, no percent-decoding), so that callers can compare the raw text.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

struct WebAddress {
    std::optional<std::string> scheme;    // none for a reference without one
    std::optional<std::string> user;      // present when the address has a userinfo part
    std::optional<std::string> password;  // present when the userinfo holds a ":"
    std::optional<std::string> host;      // present when the address has an authority ("//")
    std::optional<std::string> port;      // digits only
    std::string path;                     // the rest: path, query and fragment
};

// None when the text is not an address: a character outside printable ASCII (white space
// included), a "%" not followed by two hex digits, a malformed port or a bracketed host that
// is not closed. An empty authority ("https:///x") gives an empty host, which callers treat
// as no host.
std::optional<WebAddress> splitWebAddress(std::string_view text);

}  // namespace drivlet
