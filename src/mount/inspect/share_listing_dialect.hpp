#pragma once
// What differs between share-listing tools: where the tool lives, its arguments for a
// registered account or a guest, the format of its listing, and the words of its failures. The
// connection test and share discovery run the same algorithm over every dialect; the password
// is always typed at the tool's own prompt on a pseudo-terminal.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/connection_event_reason.hpp"

namespace drivlet {

struct ToolPaths;

// The account and server a listing asks about.
struct ListingTarget {
    // The host as an address carries it: an IPv6 literal in brackets, other names as typed.
    std::string host;
    // The account name as the user typed it; none for a guest listing.
    std::optional<std::string> username;
};

struct ShareListingDialect {
    enum class Format {
        // "smbutil view": a fixed-width table with a header, a hyphen line and a count line.
        viewTable,
        // "smbclient -L -g": one "TYPE|NAME|COMMENT" line per share, and a few known notes.
        grepable,
    };

    std::string executable;
    Format format = Format::viewTable;
    // How a person reads one of the tool's failure codes: the reason it gives a failure and the
    // sentence shown in place of the tool's own words (which stay in the activity log).
    struct StatusReading {
        std::string code;  // as the tool prints it, e.g. "NT_STATUS_LOGON_FAILURE"
        ConnectionEventReason reason;
        std::string sentence;
    };
    // The codes this tool prints, each read once for the mount, the connection test and the
    // listing alike; the first one an output names decides.
    std::vector<StatusReading> statusReadings;
    // Whether the native connector can sign in where this tool failed to; where it cannot, a
    // refused account is the answer.
    bool nativeConnectorAvailable = true;

    std::vector<std::string> arguments(const ListingTarget& target) const;

    // The names of the listing's disk shares in order, each once. Any line in doubt refuses the
    // whole listing: throws PondrixError "The server returned an incomplete or ambiguous share
    // list. Enter a share name manually."
    std::vector<std::string> diskShares(std::string_view output) const;

    // Whether a share row of the listing, read by `diskShares`'s reader, names the share
    // (ignoring case), whatever its type; a listing that reader refuses names nothing.
    bool showsShare(std::string_view output, std::string_view shareName) const;

    // The output without the tool's own password question, for showing what went wrong.
    std::string withoutPrompt(std::string_view output) const;

    // The shared authentication test, or a code this dialect reads as a refused account.
    bool looksLikeAuthenticationFailure(std::string_view output) const;

    // The reading of the first code of the table that the output names (as a whole word).
    std::optional<StatusReading> readStatus(std::string_view output) const;

    // The reason the output gives for a failure, if it names one.
    std::optional<ConnectionEventReason> failureReason(std::string_view output) const;

    // The failure as a person reads it: the sentence of the code the output names, else the
    // output without the tool's password question.
    std::string readableFailure(std::string_view output) const;

    // "/usr/bin/smbutil" with "view", "-f", "//user@host" (the user percent-encoded) or
    // "view", "-g", "-N", "//guest@host".
    static ShareListingDialect smbutil(const ToolPaths& paths);

    // Samba's smbclient: "-L", "//host", "-U", "DOMAIN\user", "-g", or "-L", "//host", "-N",
    // "-g" for a guest; it asks "Password for [DOMAIN\user]:" on its terminal.
    static ShareListingDialect smbclient(const ToolPaths& paths);

    // The dialect of the tools installed on this system.
    static ShareListingDialect live();
};

}  // namespace drivlet
