#pragma once
// The daemon's side of the mount-folder protocol: its identity, the protocol number, the error
// domain with its fixed messages, and the keys of the JSON lines that carry the two calls.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drivlet {

inline constexpr std::string_view kFolderHelperBundleIdentifier =
    "local.pondrix.Pondrix.MountFolderHelper";
inline constexpr std::string_view kFolderHelperBundleName = "DrivletMountFolderHelper";
inline constexpr std::string_view kFolderHelperBundleVersion = "3";
inline constexpr std::string_view kFolderHelperMinimumSystemVersion = "15.7";

inline constexpr std::int64_t kFolderHelperProtocolNumber = 2;
inline constexpr std::string_view kFolderHelperErrorDomain = "local.pondrix.MountFolderHelper";
inline constexpr std::size_t kFolderHelperMaximumNames = 128;

// Request line: {"method": "prepareDirectories", "names": [...]} or {"method": "reportVersion"}.
// Replies: {"error": null} or {"error": {"domain", "code", "message"}}; {"version", "protocol"}.
namespace folder_wire {
inline constexpr std::string_view method = "method";
inline constexpr std::string_view prepareDirectories = "prepareDirectories";
inline constexpr std::string_view reportVersion = "reportVersion";
inline constexpr std::string_view names = "names";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view domain = "domain";
inline constexpr std::string_view code = "code";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view version = "version";
inline constexpr std::string_view protocolNumber = "protocol";
}  // namespace folder_wire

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
}  // namespace folder_messages

}  // namespace drivlet
