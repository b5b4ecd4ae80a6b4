/*
 * Lists a server's disk shares by running an external tool, with the address in its arguments and
 * the password handed separately to the runner. A request passes through a fixed order: parse the
 * address, settle on a password, build the address host, run the tool, then judge the result. Each
 * step that cannot go on throws, so the tool is launched only with a usable host and, except for
 * guests, a non-empty password. A stop request is tested at the start and on both sides of the
 * run.
 */
#include "mount/inspect/smb_share_discovery.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/smb_url.hpp"
#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/share_listing.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/smb_address_input.hpp"

namespace drivlet {

namespace {

constexpr double listingTimeout = 35;
constexpr std::int64_t outputLimit = 65'536;
constexpr std::size_t passwordByteLimit = 900;

const std::string noPassword =
    "Enter a password for this server and account before browsing shares.";
const std::string invalidAddress = "The server address is invalid.";
// clang-format off
const std::string unsubmittablePassword = "This password cannot be submitted securely for browsing. Enter the share name manually.";
const std::string listingFailed = "Could not list shares on this server. Check the address and credentials, or enter a share name manually.";
// clang-format on

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "%", "/", "@", "?" and "#" are left out, so none of them can end the host part or start another
// part of the address.
bool isHostCharacter(unsigned char c) {
    static constexpr std::string_view extra = "!$&'()*+,-.:;=[]_~";
    return isUnreserved(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Every byte outside `allowed` as "%XX".
template <typename Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // Encoding works on bytes, not characters: "my nas" becomes "my%20nas", and a UTF-8 "é"
        // becomes "%C3%A9".
        if (c < 0x80 && allowed(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// The host as an address carries it: an IPv6 literal in brackets (hexadecimal digits, ":" and
// "." with an optional zone), any other name percent-encoded. Absent when no address can carry
// it.
std::optional<std::string> addressHost(std::string host) {
    // A colon marks a bare IPv6 literal, so "fe80::1" becomes "[fe80::1]"; a host that already
    // starts with a bracket is left as it is.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    if (host.find_first_of("[]") == std::string::npos) {
        if (host.empty()) return std::nullopt;
        return percentEncoded(host, isHostCharacter);
    }
    // Brackets must enclose the whole host and hold at least one character, so "[]" and "[::1]x"
    // are refused.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
    const std::size_t percent = inner.find('%');
    // Without a zone, `percent` is npos and this takes all of `inner`.
    const std::string_view address = inner.substr(0, percent);
    if (address.empty()) return std::nullopt;
    for (const char c : address) {
        const bool hexadecimal = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                 (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        // Only the character set is checked here, not how the groups are arranged.
        if (!hexadecimal) return std::nullopt;
    }
    std::string out = "[" + std::string(address);
    if (percent != std::string_view::npos) {
        const std::string_view zone = inner.substr(percent + 1);
        if (zone.empty()) return std::nullopt;
        for (const unsigned char c : zone) {
            if (c >= 0x80 || !isUnreserved(c)) return std::nullopt;
        }
        // A literal "%" must itself be encoded in an address, so "[fe80::1%en0]" becomes
        // "[fe80::1%25en0]".
        out += "%25" + std::string(zone);
    }
    return out + "]";
}

// Whether a saved share's password belongs to the entry's server and account.
bool sameAccount(const Share& saved, const std::string& server, const std::string& username,
                 ShareConnectAs connectAs) {
    // Both sides are normalized the same way before comparing. The connection kind must match too,
    // not just host and account.
    return text::canonicallyEqual(MountIdentity::normalizedHost(server),
                                  MountIdentity::normalizedHost(saved.server)) &&
           text::canonicallyEqual(MountIdentity::foldedAccount(username),
                                  MountIdentity::foldedAccount(saved.username)) &&
           saved.connectAs == connectAs;
}

}  // namespace

// The live dialect is taken once here and kept for every listing of this object.
SMBShareDiscovery::SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials)
    : SMBShareDiscovery(std::move(credentials), std::make_shared<SecureProcessRunner>(),
                        ShareListingDialect::live()) {}

SMBShareDiscovery::SMBShareDiscovery(std::shared_ptr<CredentialStore> credentials,
                                     std::shared_ptr<SMBProcessRunning> runner,
                                     std::optional<ShareListingDialect> dialect)
    : credentials(std::move(credentials)), runner(std::move(runner)), dialect(std::move(dialect)) {}

ShareListingResult SMBShareDiscovery::listDiskShares(
    const std::string& server, const std::string& username,
    const std::optional<SecretString>& passwordOverride, const std::optional<Share>& savedShare,
    ShareConnectAs connectAs, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    const bool guest = connectAs == ShareConnectAs::guest;
    const ParsedSMBAddress parsed = SMBAddressInput::parse(server);
    // An address that already names a share is refused, as the listing is for a whole server.
    // Guests may leave the username empty, but control characters in it are refused for them as
    // well.
    if (parsed.shareName || (!guest && username.empty()) ||
        text::containsControlCharacters(username)) {
        throw PondrixError::message(guest ? "Enter a server before browsing shares."
                                          : "Enter a server and username before browsing shares.");
    }

    std::optional<SecretString> secret;
    if (!guest) {
        // A typed password wins, and the saved share is then not looked at.
        if (passwordOverride && !passwordOverride->empty()) {
            secret = *passwordOverride;
        } else {
            // The account is compared before the credential store is read, so a saved password is
            // not even fetched for another server or account.
            if (!savedShare || !sameAccount(*savedShare, parsed.server, username, connectAs)) {
                throw PondrixError::message(noPassword);
            }
            secret = credentials->password(savedShare->id);
            if (!secret || secret->empty()) throw PondrixError::message(noPassword);
        }
        // The rule covers typed and saved passwords alike: 900 is accepted, 901 is not. A control
        // character such as a newline would act as a key at a terminal prompt and end the entry
        // early.
        if (secret->size() > passwordByteLimit ||
            text::containsControlCharacters(secret->reveal())) {
            throw PondrixError::message(unsubmittablePassword);
        }
    }

    const std::optional<std::string> host = addressHost(parsed.server);
    if (!host) throw PondrixError::message(invalidAddress);
    // An address's user part is fully percent-encoded, so it can never carry a password.
    const ShareListingDialect listing =
        dialect ? *dialect : ShareListingDialect::smbutil(ToolPaths::current());
    std::optional<std::string> account;
    // For a guest the account stays absent even if a username was given, and so does the secret.
    if (!guest) account = username;
    const std::vector<std::string> arguments = listing.arguments({*host, account});
    // Catches a stop that arrived while the password was being fetched, before a process is
    // started.
    if (stop.stop_requested()) throw CancellationError();
    const SecureProcessResult result =
        runner->run(listing.executable, arguments, secret, listingTimeout, outputLimit, stop);
    // Tested before the result, so that a run cut short by the caller is not reported as a failed
    // listing.
    if (stop.stop_requested()) throw CancellationError();
    // Comes before the status, so an overlong list gets its own message even if the tool also
    // ended with an error.
    if (result.outputTruncated) {
        throw PondrixError::message(
            "The share list is too long to display. Enter a share name manually.");
    }
    if (result.status != 0) {
        throw PondrixError::message(listingFailed);
    }
    // The flag comes from the runner, not from `secret`: having a password ready does not mean
    // that the tool asked for it.
    return ShareListingResult{listing.diskShares(result.output), result.passwordSupplied};
}

}  // namespace drivlet
