#pragma once
// Tells whether the application runs: for its whole life the application holds an exclusive
// flock on "app.lock" in its data folder. A second copy of the application fails to take it;
// anyone else asks with a shared lock that it releases at once. The kernel drops the lock when
// the holder exits, however it ends, so a stale file never reads as running.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

class RunningAppLock {
  public:
    static constexpr std::string_view fileName = "app.lock";

    // "<dataFolder>/app.lock".
    static std::string path(std::string_view dataFolder);

    // Takes the lock for the life of the returned object (created 0600 when missing, never
    // through a link, not inherited by child processes). None when another process holds it.
    // Throws PosixError when the file cannot be opened or locked.
    static std::optional<RunningAppLock> acquire(std::string_view lockPath);

    // Whether some process holds the lock. Opens the file read-only without following links
    // and without creating it: a missing or unopenable file means nothing runs.
    static bool isHeld(std::string_view lockPath);

  private:
    explicit RunningAppLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace drivlet::platform
