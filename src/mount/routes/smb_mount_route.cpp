// The route choice and the tool arguments of the mount service.

#include "mount/routes/smb_mount_route.hpp"

#include <cctype>

#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/share_listing.hpp"

namespace drivlet {

namespace {

constexpr std::string_view urlScheme = "smb://";

// The text with a leading "smb://" (only at the start) replaced.
std::string replacingScheme(const std::string& url, std::string_view replacement) {
    // compare shortens its range to the text, so a URL shorter than the scheme simply differs and
    // comes back unchanged, as does one that spells the scheme in capitals.
    if (url.compare(0, urlScheme.size(), urlScheme) != 0) return url;
    return std::string(replacement) + url.substr(urlScheme.size());
}

// "smb://authority/path" without its path: "smb://authority".
std::string withoutPath(const std::string& url) {
    if (url.compare(0, urlScheme.size(), urlScheme) != 0)
        throw PondrixError::message("Invalid SMB address.");
    const auto slash = url.find('/', urlScheme.size());
    return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace

bool needsNativeConnector(const SecretString& password) {
    // The limit is inclusive: 900 bytes still go to the tool, 901 do not.
    return password.size() > longestToolPassword ||
           text::containsControlCharacters(password.reveal());
}

SMBMountRoute chooseMountRoute(const Share& share, const std::optional<SecretString>& password) {
    if (share.finderName) return SMBMountRoute::finderName;
    if (password && needsNativeConnector(*password)) return SMBMountRoute::native;
    return SMBMountRoute::mountTool;
}

std::vector<std::string> mountToolArguments(const Share& share, const std::string& destination) {
    if (share.connectAs == ShareConnectAs::guest)
        return {"-N", replacingScheme(MountIdentity::smbURL(share, false), "//guest:@"),
                destination};
    return {replacingScheme(MountIdentity::smbURL(share, true), "//"), destination};
}

std::vector<std::string> shareListingArguments(const Share& share) {
    if (share.connectAs == ShareConnectAs::guest) {
        const std::string server = withoutPath(MountIdentity::smbURL(share, false));
        // withoutPath has thrown unless the scheme is there, so cutting its length off leaves
        // exactly the authority.
        const std::string address = "//guest@" + server.substr(urlScheme.size());
        return {"view", "-g", "-N", address};
    }
    return {"view", "-f", replacingScheme(withoutPath(MountIdentity::smbURL(share, true)), "//")};
}

bool parsesAsSMBURL(std::string_view url) {
    if (url.substr(0, urlScheme.size()) != urlScheme) return false;
    const std::string_view rest = url.substr(urlScheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view host = authority.substr(authority.rfind('@') + 1);
    if (host.empty()) return false;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t index = 0; index < url.size(); ++index) {
        const unsigned char c = static_cast<unsigned char>(url[index]);
        if (c == '%') {
            // An escape needs two more characters, so "%2" at the end fails before anything is
            // read past it. Only the percent sign is skipped here; the hex digits pass the check
            // below on their own turns.
            if (index + 2 >= url.size() ||
                !std::isxdigit(static_cast<unsigned char>(url[index + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(url[index + 2])))
                return false;
            continue;
        }
        // Bytes from 0x80 up are refused first, because isalnum's answer for them depends on the
        // locale.
        if (c >= 0x80 ||
            (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string_view::npos))
            return false;
    }
    return true;
}

bool listingShowsShare(std::string_view output, std::string_view shareName) {
    return ShareListing::showsShare(output, shareName);
}

}  // namespace drivlet
