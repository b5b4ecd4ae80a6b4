#pragma once
// The wire form of the mount-folder protocol, shared by the daemon and its client: one JSON
// object per line, the protocol number and the daemon's error domain.
//
// Request: {"method": "prepareDirectories", "names": [...]} or {"method": "reportVersion"}.
// Replies: {"error": null} or {"error": {"domain", "code", "message"}}; {"version", "protocol"}.

#include <cstdint>
#include <string_view>

namespace drivlet::platform {

inline constexpr std::int64_t kFolderHelperProtocolNumber = 2;
inline constexpr std::string_view kFolderHelperErrorDomain = "local.pondrix.MountFolderHelper";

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

}  // namespace drivlet::platform
