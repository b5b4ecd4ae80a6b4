#pragma once
// The SMB client library the helper mounts through, as a small layer of our own: a URL made
// from the account, the password, the server and the share; a session that proves the server's
// SMB port answers; and a mount of the share at a folder through the process's mount(2), with
// the smbfs argument block filled in, so that an interposed mount sees the call.
//
// This system has no smbfs, so a mount that reaches the system fails (ENODEV for root, EPERM
// otherwise). No session authenticates: the server's answer on its port is all it proves.

#include <cstdint>
#include <map>
#include <string>

namespace drivlet::platform {

struct SMBServer;  // an open session: where it leads and as whom; never the password
using SMBHANDLE = SMBServer*;

// Statuses in the style of NT status codes: 0 is success.
inline constexpr std::uint32_t kSMBStatusSuccess = 0;
inline constexpr std::uint32_t kSMBStatusUnsuccessful = 0xC0000001;
inline constexpr std::uint32_t kSMBStatusInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t kSMBStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kSMBStatusIoTimeout = 0xC00000B5;
inline constexpr std::uint32_t kSMBStatusNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kSMBStatusConnectionRefused = 0xC0000236;

// Options of SMBOpenServerEx; the helper passes both. This client never prompts and never lists
// shares, so they only say what the caller expects.
inline constexpr std::uint64_t kSMBOpenNoUserInteraction = 0x1;
inline constexpr std::uint64_t kSMBOpenSessionOnly = 0x4;

// The options dictionary key that mounts the share at the given folder itself rather than in a
// folder below it; this client mounts only that way.
inline constexpr const char* kSMBMountAtMountDir = "MountAtMountDir";

// "smb://user:password@host[:port]/share" in memory from malloc (free it; it holds the password,
// so wipe it first). The user, password and share are percent-encoded; the host stays as given
// (an IPv6 literal in brackets). `domain` must be null; `port` is -1 for none or 1...65535.
// Null for a null or empty text or a bad port.
char* SMBCreateURLString(const char* domain, const char* user, const char* password,
                         const char* host, const char* share, int port);

// Opens a session from such a URL: a TCP connection to its host and port (445 without one) that
// must be made within the client's give-up time. 0 and a handle, or a status from the table
// above with errno set (ECONNREFUSED, ETIMEDOUT, EINVAL).
std::uint32_t SMBOpenServerEx(const char* url, SMBHANDLE* server, std::uint64_t options);

// Mounts `share` of the session at `mountPath` through mount(2), with the argument block's
// source "//user@host[:port]/share" ("//guest:@host/share" for a guest; a "\" of the account
// written ";") and the share as volume name. The three trailing values are reserved and must be
// 0. 0, or a status with errno from the mount.
std::uint32_t SMBMountShareExDict(SMBHANDLE server, const char* share, const char* mountPath,
                                  const std::map<std::string, bool>& options, int reserved1,
                                  int reserved2, int reserved3);

void SMBReleaseServer(SMBHANDLE server);

}  // namespace drivlet::platform
