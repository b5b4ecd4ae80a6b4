#pragma once
// The mount service's access to the mount-folder daemon: creates missing mount folders directly
// under /Volumes, owned by the calling user with mode 0700.

#include <stop_token>
#include <string>
#include <vector>

namespace drivlet {

class MountFolderPreparing {
  public:
    virtual ~MountFolderPreparing() = default;
    // Takes full paths "/Volumes/<name>" of folders that must be created; returns when every one
    // exists (at once for none). Throws PondrixError for a malformed request, MountFailure with
    // reason authorizationRequired when the daemon is disabled, unreachable, refuses, is too slow
    // or fails, and CancellationError when `stop` is triggered.
    virtual void prepare(const std::vector<std::string>& paths, std::stop_token stop) = 0;
};

}  // namespace drivlet
