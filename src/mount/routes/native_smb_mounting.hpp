#pragma once
// Mounting one SMB share through the network file-system layer instead of a child process:
// for passwords the terminal route cannot type, one retry after a sign-in failure of that
// route, and read-only test mounts.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/secret_string.hpp"

namespace drivlet {

// The account and password handed to the layer; absent means a guest mount.
struct NativeCredential {
    std::string account;
    SecretString password;
};

class NativeSMBMounting {
  public:
    virtual ~NativeSMBMounting() = default;

    // Mounts `shareURL` ("smb://host/share", no user or password) at the existing folder
    // `path` (none: the layer chooses), read-only and hidden when `test`. Returns the mount
    // points the layer reports, possibly none; callers verify against the mount table. Throws
    // MountFailure, PondrixError::cancelled, or CancellationError when `stop` was requested
    // before the call.
    virtual std::vector<std::string> mount(const std::string& shareURL,
                                           const std::optional<NativeCredential>& credential,
                                           const std::optional<std::string>& path, bool test,
                                           double timeout, std::stop_token stop) = 0;
};

}  // namespace drivlet
