#pragma once
// The daemon's side of the mount-folder protocol: its identity, the most names in one request
// and the fixed messages of its errors (the wire form is shared with the client).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/service/mount_folder_helper_protocol.hpp"

namespace drivlet {

inline constexpr std::string_view kFolderHelperBundleIdentifier =
    "local.pondrix.Pondrix.MountFolderHelper";
inline constexpr std::string_view kFolderHelperBundleName = "DrivletMountFolderHelper";
inline constexpr std::string_view kFolderHelperBundleVersion = "3";
inline constexpr std::string_view kFolderHelperMinimumSystemVersion = "15.7";

using platform::kFolderHelperErrorDomain;
using platform::kFolderHelperProtocolNumber;
namespace folder_wire = platform::folder_wire;
inline constexpr std::size_t kFolderHelperMaximumNames = 128;
// The most mount folders one account may hold under /Volumes: far more shares than anyone
// keeps, and few enough that the daemon's record of the folders it made (at most 256 bytes a
// name) stays small whatever one account asks for.
inline constexpr std::size_t kMostMountFoldersPerAccount = 1024;
static_assert(kMostMountFoldersPerAccount >= kFolderHelperMaximumNames,
              "one full request fits an account that holds no folder yet");

namespace folder_messages {
inline constexpr std::string_view unverifiedAccount =
    "Drivlet could not verify the requesting account.";
inline constexpr std::string_view invalidRequest = "Invalid mount folder request.";
inline constexpr std::string_view invalidOrDuplicateName =
    "Invalid or duplicate mount folder name.";
inline constexpr std::string_view invalidName = "Invalid mount folder name.";
inline constexpr std::string_view alreadyExists =
    "A mount folder appeared or already exists. Refresh mount status and retry.";
inline constexpr std::string_view couldNotPrepare =
    "Could not prepare the requested mount folders under /Volumes.";
inline constexpr std::string_view tooManyFolders =
    "This account already has as many mount folders under /Volumes as the helper makes for one "
    "account. Give this share a Custom location.";
}  // namespace folder_messages

}  // namespace drivlet
