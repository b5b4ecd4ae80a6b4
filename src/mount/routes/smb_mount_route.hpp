#pragma once
// The mount service's pure choices: which route mounts a share, the arguments of the SMB tools
// it runs, and how a share listing names a share. No effects here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"
#include "library/share.hpp"

namespace drivlet {

enum class SMBMountRoute { finderName, native, mountTool };

// The longest password, in UTF-8 bytes, that the mount tool is given at its prompt.
inline constexpr std::size_t longestToolPassword = 900;

// Whether a password can only travel through the native connector: longer than 900 UTF-8
// bytes, or holding a control character (Cc or Cf).
bool needsNativeConnector(const SecretString& password);

// A Finder name wins; then a password the tool cannot take; otherwise the mount tool (every
// guest share without a Finder name included).
SMBMountRoute chooseMountRoute(const Share& share, const std::optional<SecretString>& password);

// The mount tool's arguments: "//user@host/share" and the path for a registered user; "-N",
// "//guest:@host/share" and the path for a guest. Throws the address errors of smbURL.
std::vector<std::string> mountToolArguments(const Share& share, const std::string& destination);

// The listing tool's arguments: "view", "-f", "//user@host" for a registered user; "view",
// "-g", "-N", "//guest@host" for a guest. Throws the address errors of smbURL.
std::vector<std::string> shareListingArguments(const Share& share);

// Whether the text reads as an "smb://" URL: a non-empty host and only characters a URL may
// hold (percent signs only as escapes).
bool parsesAsSMBURL(std::string_view url);

// Whether the listing, read as strictly as share discovery reads it, names the share (ignoring
// case); a listing that reader refuses names nothing.
bool listingShowsShare(std::string_view output, std::string_view shareName);

}  // namespace drivlet
