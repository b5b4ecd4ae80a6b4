#include "mount/inspect/share_listing_dialect.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/smb_url.hpp"
#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/share_listing.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/smb_mount_route.hpp"

namespace drivlet {

namespace {

[[noreturn]] void ambiguousDialect() {
    // clang-format off
    throw PondrixError::message("The server returned an incomplete or ambiguous share list. Enter a share name manually.");
    // clang-format on
}

// One "TYPE|NAME|COMMENT" line. A name cannot hold "|"; a comment can, so only the first two
// separators count.
struct GrepableRow {
    std::string_view type;
    std::string_view name;
};

std::optional<GrepableRow> grepableRow(std::string_view line) {
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return GrepableRow{line.substr(0, first), line.substr(first + 1, second - first - 1)};
}

// The kinds of line smbclient writes in its grepable listing. An empty type is a share of a
// kind the tool has no word for.
constexpr std::array<std::string_view, 7> grepableTypes = {"Disk",   "Printer",   "Device", "IPC",
                                                           "Server", "Workgroup", ""};

// Notes the tool adds after the shares about the workgroup listing, which needs the old
// protocol.
constexpr std::array<std::string_view, 4> grepableNotes = {
    "SMB1 disabled -- no workgroup available",
    "NetBIOS over TCP disabled -- no workgroup available",
    "Reconnecting with SMB1 for workgroup listing.",
    "Unable to connect with SMB1 -- no workgroup available",
};

// The tool's own question, when it asked for the password: "Password for [DOMAIN\user]:".
bool isPasswordPrompt(std::string_view line) {
    return line.starts_with("Password for [") && line.ends_with("]:");
}

// Every share row in listing order, read strictly: any line that is neither a known note, the
// tool's prompt before the rows, nor a well-formed row refuses the whole listing.
std::vector<ListedShare> grepableRows(std::string_view output) {
    std::string storage;
    std::vector<ListedShare> rows;
    bool rowSeen = false;
    for (const std::string_view line : ShareListing::lines(output, storage)) {
        if (line.empty()) continue;
        if (!rowSeen && isPasswordPrompt(line)) continue;
        if (std::find(grepableNotes.begin(), grepableNotes.end(), line) != grepableNotes.end())
            continue;
        const std::optional<GrepableRow> row = grepableRow(line);
        if (!row || row->name.empty() || !text::isValidUtf8(row->name)) ambiguousDialect();
        if (std::find(grepableTypes.begin(), grepableTypes.end(), row->type) == grepableTypes.end())
            ambiguousDialect();
        rowSeen = true;
        // Server and workgroup lines name machines, not shares.
        if (row->type == "Server" || row->type == "Workgroup") continue;
        rows.push_back({std::string(row->name), std::string(row->type)});
    }
    return rows;
}

std::vector<ListedShare> rowsOf(ShareListingDialect::Format format, std::string_view output) {
    if (format == ShareListingDialect::Format::viewTable) return ShareListing::rows(output);
    return grepableRows(output);
}

// smbclient's failure codes in the words of this system's own failures.
std::vector<ShareListingDialect::StatusReading> smbclientStatusReadings() {
    using R = ConnectionEventReason;
    const std::string refused = "The server did not accept this account and password.";
    const std::string restricted =
        "The server restricts this account. Ask the server's owner to allow it.";
    const std::string unreachable =
        "Could not reach the SMB server. Check the server address and that it is running, then "
        "retry.";
    const std::string noRoute =
        "The network has no way to the server. Check the network connection and the server "
        "address.";
    return {
        {"NT_STATUS_LOGON_FAILURE", R::authentication, refused},
        {"NT_STATUS_WRONG_PASSWORD", R::authentication, refused},
        {"NT_STATUS_NO_SUCH_USER", R::authentication, refused},
        {"NT_STATUS_ACCESS_DENIED", R::authentication,
         "The server does not let this account use the share."},
        {"NT_STATUS_ACCOUNT_LOCKED_OUT", R::authentication, restricted},
        {"NT_STATUS_ACCOUNT_DISABLED", R::authentication, restricted},
        {"NT_STATUS_ACCOUNT_EXPIRED", R::authentication, restricted},
        {"NT_STATUS_ACCOUNT_RESTRICTION", R::authentication, restricted},
        {"NT_STATUS_PASSWORD_EXPIRED", R::authentication, restricted},
        {"NT_STATUS_PASSWORD_MUST_CHANGE", R::authentication, restricted},
        {"NT_STATUS_INVALID_LOGON_HOURS", R::authentication, restricted},
        {"NT_STATUS_INVALID_WORKSTATION", R::authentication, restricted},
        {"NT_STATUS_LOGON_TYPE_NOT_GRANTED", R::authentication, restricted},
        {"NT_STATUS_BAD_NETWORK_NAME", R::configuration,
         "Authenticated, but the named share was not listed by the server."},
        {"NT_STATUS_IO_TIMEOUT", R::timedOut,
         "The server did not answer in time. Check the server address and network, then retry."},
        {"NT_STATUS_NETWORK_UNREACHABLE", R::networkUnavailable, noRoute},
        {"NT_STATUS_HOST_UNREACHABLE", R::networkUnavailable, noRoute},
        {"NT_STATUS_CONNECTION_REFUSED", R::serverUnavailable, unreachable},
        {"NT_STATUS_CONNECTION_RESET", R::serverUnavailable, unreachable},
        {"NT_STATUS_CONNECTION_DISCONNECTED", R::serverUnavailable, unreachable},
        {"NT_STATUS_CONNECTION_ABORTED", R::serverUnavailable, unreachable},
        {"NT_STATUS_HOST_DOWN", R::serverUnavailable, unreachable},
        // What the tool says when it cannot resolve the server's name, among other things.
        {"NT_STATUS_UNSUCCESSFUL", R::serverUnavailable, unreachable},
    };
}

// The account as smbclient reads it: "DOMAIN\user". The saved form may use ";" after the
// domain, which the tool would take as part of the name.
std::string smbclientAccount(std::string username) {
    if (username.find('\\') == std::string::npos) {
        if (const auto semicolon = username.find(';'); semicolon != std::string::npos)
            username[semicolon] = '\\';
    }
    return username;
}

}  // namespace

std::vector<std::string> ShareListingDialect::arguments(const ListingTarget& target) const {
    if (format == Format::viewTable) {
        if (!target.username) return {"view", "-g", "-N", "//guest@" + target.host};
        return {"view", "-f",
                "//" + percentEncodedUnreserved(*target.username) + "@" + target.host};
    }
    if (!target.username) return {"-L", "//" + target.host, "-N", "-g"};
    return {"-L", "//" + target.host, "-U", smbclientAccount(*target.username), "-g"};
}

std::vector<std::string> ShareListingDialect::diskShares(std::string_view output) const {
    std::vector<std::string> shares;
    std::unordered_set<std::string> seen;
    for (ListedShare& row : rowsOf(format, output)) {
        if (row.type != "Disk") continue;
        if (seen.insert(row.name).second) shares.push_back(std::move(row.name));
    }
    return shares;
}

bool ShareListingDialect::showsShare(std::string_view output, std::string_view shareName) const {
    // The reader share discovery uses: a listing it refuses confirms no name.
    std::vector<ListedShare> rows;
    try {
        rows = rowsOf(format, output);
    } catch (const PondrixError&) {
        return false;
    }
    return std::any_of(rows.begin(), rows.end(), [&](const ListedShare& row) {
        return text::equalsIgnoringCase(row.name, shareName);
    });
}

std::string ShareListingDialect::withoutPrompt(std::string_view output) const {
    if (format == Format::viewTable) return std::string(output);
    std::string storage;
    std::string kept;
    for (const std::string_view line : ShareListing::lines(output, storage)) {
        if (isPasswordPrompt(line)) continue;
        if (!kept.empty()) kept.push_back('\n');
        kept.append(line);
    }
    return kept;
}

bool ShareListingDialect::looksLikeAuthenticationFailure(std::string_view output) const {
    if (MountIdentity::looksLikeAuthenticationFailure(output)) return true;
    const std::optional<StatusReading> reading = readStatus(output);
    return reading && reading->reason == ConnectionEventReason::authentication;
}

std::optional<ShareListingDialect::StatusReading> ShareListingDialect::readStatus(
    std::string_view output) const {
    const auto partOfCode = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (const StatusReading& reading : statusReadings) {
        for (std::size_t at = output.find(reading.code); at != std::string_view::npos;
             at = output.find(reading.code, at + 1)) {
            const std::size_t end = at + reading.code.size();
            if ((at == 0 || !partOfCode(output[at - 1])) &&
                (end == output.size() || !partOfCode(output[end])))
                return reading;
        }
    }
    return std::nullopt;
}

std::optional<ConnectionEventReason> ShareListingDialect::failureReason(
    std::string_view output) const {
    if (const std::optional<StatusReading> reading = readStatus(output)) return reading->reason;
    return std::nullopt;
}

std::string ShareListingDialect::readableFailure(std::string_view output) const {
    if (const std::optional<StatusReading> reading = readStatus(output)) return reading->sentence;
    return withoutPrompt(output);
}

ShareListingDialect ShareListingDialect::smbutil(const ToolPaths& paths) {
    return ShareListingDialect{
        .executable = paths.smbutil,
        .format = Format::viewTable,
        .statusReadings = {},
        .nativeConnectorAvailable = true,
    };
}

ShareListingDialect ShareListingDialect::smbclient(const ToolPaths& paths) {
    return ShareListingDialect{
        .executable = paths.smbclient,
        .format = Format::grepable,
        // The server's status codes as the tool prints them ("session setup failed:
        // NT_STATUS_LOGON_FAILURE", "do_connect: Connection to nas failed (Error
        // NT_STATUS_CONNECTION_REFUSED)").
        .statusReadings = smbclientStatusReadings(),
        // The native connector has no live counterpart on this system.
        .nativeConnectorAvailable = false,
    };
}

ShareListingDialect ShareListingDialect::live() {
    return smbclient(ToolPaths::current());
}

}  // namespace drivlet
