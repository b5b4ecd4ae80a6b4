/*
 * Turns typed text into a server and perhaps a share name, or throws the first objection. Text
 * that begins with the scheme is taken apart as a URL; anything else is a server name as a whole.
 * Both ways end in the same validation, so a caller never receives a result that was only parsed.
 */
#include "mount/smb_address_input.hpp"

#include "base/smb_url.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"
#include "library/share.hpp"

namespace drivlet::SMBAddressInput {

namespace {

constexpr std::string_view notAnAddress = "Enter an SMB address beginning with smb://.";

// One trailing "." goes, except from a bracketed IPv6 literal, which the library rules judge.
std::string withoutTrailingDot(std::string server) {
    if (server.ends_with('.') && !server.starts_with('[')) server.pop_back();
    return server;
}

// Server and share name of an "smb://" address.
ParsedSMBAddress parseAddress(const std::string& trimmed) {
    const std::optional<SmbUrl> url = SmbUrl::parse(trimmed);
    if (!url) throw PondrixError::message(std::string(notAnAddress));
    if (!text::equalsIgnoringCase(url->scheme, "smb")) {
        throw PondrixError::message(std::string(notAnAddress));
    }
    if (url->password) {
        throw PondrixError::message("Remove the password from the URL and enter it in Password.");
    }
    if (url->user || url->port || url->query || url->fragment || url->host.empty()) {
        throw PondrixError::message(
            "Enter a server URL without a username, port, query or fragment.");
    }
    ParsedSMBAddress parsed{withoutTrailingDot(url->host), std::nullopt};
    const std::string& path = url->path;
    if (path.empty() || path == "/") return parsed;
    // The search from index 1 skips the leading slash: "/docs" passes, while "/docs/2024" and even
    // "/docs/" are refused.
    if (!path.starts_with('/') || path.find('/', 1) != std::string::npos) {
        throw PondrixError::message("Enter one SMB share, without a folder path.");
    }
    parsed.shareName = path.substr(1);
    return parsed;
}

}  // namespace

ParsedSMBAddress parse(std::string_view input) {
    const std::string trimmed = text::trimmed(input);
    ParsedSMBAddress parsed;
    // The lowercased copy serves this test only; the text parsed keeps its letter case.
    if (text::lowercased(trimmed).starts_with("smb://")) {
        parsed = parseAddress(trimmed);
    } else {
        parsed.server = withoutTrailingDot(trimmed);
    }

    // Judge the server and share name by the rules of a saved share.
    const Share probe(Uuid::random(), "Probe", parsed.server, parsed.shareName.value_or("Probe"),
                      "Probe", "Probe", false);
    // "Probe" fills the fields the user did not type, the share name included when the address has
    // none. The check runs against an empty document, and a refusal leaves as its exception.
    LibraryValidation::validate(probe, LibraryDocument{}, false);
    return parsed;
}

}  // namespace drivlet::SMBAddressInput
