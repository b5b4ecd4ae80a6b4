#pragma once
// The components of an smb (or any hierarchical) URL of the form
// scheme://[user[:password]@]host[:port][/path][?query][#fragment], read by the generic URL
// syntax: user, password, host and path are percent-decoded, letter case is kept, and an IPv6
// literal keeps its brackets. Also the percent-encoding that places a user name in an address.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

struct SmbUrl {
    std::string scheme;                   // as written
    std::optional<std::string> user;      // decoded; present when the authority has "user@"
    std::optional<std::string> password;  // decoded; present when the user info has ":"
    std::string host;                     // decoded; "[...]" for an IPv6 literal; may be empty
    std::optional<std::string> port;      // the digits after ":" (possibly none)
    std::string path;                     // decoded; empty or beginning with "/"
    std::optional<std::string> query;     // as written, without "?"
    std::optional<std::string> fragment;  // as written, without "#"

    // None when the text is not a URL with an authority ("scheme://"), holds a character the URL
    // syntax does not allow (spaces, non-ASCII, a second "@"...), a bad percent escape, a port
    // that is not decimal digits, or decodes to bytes that are not UTF-8.
    static std::optional<SmbUrl> parse(std::string_view text);
};

// Percent-decoding; none for a bad escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
// Percent-decoding to raw bytes; none only for a bad escape.
std::optional<std::string> percentDecodedBytes(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~" (upper-case
// hexadecimal), as user names are placed in an smb address.
std::string percentEncodedUnreserved(std::string_view text);

}  // namespace drivlet
