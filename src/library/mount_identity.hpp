#pragma once
// How a mounted SMB volume relates to a saved share: the normalised server name used by every
// server comparison, parsing of SMB mount sources, the share-to-mount rules, the share's
// "smb://" address, and the reading and redaction of tool output.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"
#include "library/mount_record.hpp"
#include "library/mount_table_reading.hpp"
#include "library/share.hpp"

namespace drivlet {

class MountIdentity {
  public:
    MountIdentity() = delete;

    // Lower-cased; then one enclosing "[" "]" pair removed; then one trailing "." removed.
    static std::string normalizedHost(std::string_view host);

    // An account for comparison: every "\" becomes ";", then lower-cased.
    static std::string foldedAccount(std::string_view username);

    // The mount record of an SMB source "//[user@]host/share", absent when the source is not
    // usable. Looks only at the source, path and identifier; the caller checks the type.
    static std::optional<MountRecord> parseMountRecord(const MountTableEntry& entry);

    // This account's SMB rows (type exactly "smbfs", not another account's) that parse, in
    // table order.
    static std::vector<MountRecord> smbMounts(const std::vector<MountTableEntry>& entries);

    // Same server, same share ignoring case, and the same account when the mount names one.
    static bool matches(const MountRecord& record, const Share& share);
    // `matches`, the mount names the share's account, and it sits at the requested mount path.
    static bool matchesAtExpectedPath(const MountRecord& record, const Share& share);

    // The share's address, e.g. "smb://alice@fileserver/Media"; throws PondrixError.
    static std::string smbURL(const Share& share, bool includeUser);

    // Whether tool output reports a failed login.
    static bool looksLikeAuthenticationFailure(std::string_view text);

    // The text with the password (literal, and percent-encoded in any letter case) and the
    // password part of any "smb://user:pw@" or "//user:pw@" prefix replaced by "[redacted]",
    // cut to `limit` user-perceived characters, trimmed.
    static std::string redactCredentials(std::string_view text,
                                         const std::optional<SecretString>& password = std::nullopt,
                                         std::optional<std::size_t> limit = std::nullopt);

    // Each "\" followed by three octal digits (the first 0 to 3) becomes that byte; the result
    // is read as UTF-8 with invalid sequences replaced by U+FFFD.
    static std::string decodeOctalEscapes(std::string_view text);

    // Standard URL percent-decoding to UTF-8; absent for a malformed escape or invalid UTF-8.
    static std::optional<std::string> percentDecoded(std::string_view text);

    // The bytes read as UTF-8, invalid sequences replaced by U+FFFD.
    static std::string decodedUTF8(std::string_view bytes);
};

}  // namespace drivlet
