#pragma once
// One prepareDirectories request to the mount-folder daemon over a fresh privileged connection,
// with a 15-second limit; the first outcome wins and the connection is closed right after it.

#include <stop_token>
#include <string>
#include <vector>

namespace drivlet {

inline constexpr double kFolderRequestTimeLimit = 15.0;

class FolderHelperRequest {
  public:
    FolderHelperRequest();  // the daemon's socket, 15 s
    FolderHelperRequest(std::string socketPath, double timeLimit);

    // Returns when the daemon replied without error. Throws MountFailure (reason
    // authorizationRequired) for every other outcome, CancellationError when `stop` is triggered
    // (also before any connection is made).
    void send(const std::vector<std::string>& names, std::stop_token stop) const;

  private:
    std::string socketPath_;
    double timeLimit_;
};

}  // namespace drivlet
