#pragma once
// Tells whether the application runs, and keeps a second copy from running: for its whole life
// the application holds a UNIX socket bound to an abstract name made of the user's id and its
// data folder. An abstract name lives in the kernel, not in the file system, so deleting a file
// or the data folder cannot free it, and the kernel frees it when the holder exits, however it
// ends, so a copy that crashed never reads as running. The socket listens: later copies reach
// the running one through it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

class RunningAppLock {
  public:
    // The socket address of the name for `dataFolder` and this process's user: a NUL byte, then
    // "local.pondrix.Pondrix/", the user id, "/" and the first 32 hexadecimal digits of the
    // SHA-256 of the folder's path.
    static std::string address(std::string_view dataFolder);

    // Takes the name for the life of the returned object and listens on it (not inherited by
    // child processes). None while another process holds it. Throws PosixError when no socket
    // can be made or bound for another reason.
    static std::optional<RunningAppLock> acquire(std::string_view dataFolder);

    // Whether some process holds the name. Asks by binding it for a moment, so a copy that
    // starts just then finds it taken and must try again (the running-copy claim does).
    static bool isHeld(std::string_view dataFolder);

    // The listening socket, non-blocking; owned by the lock.
    int socket() const { return fd_.get(); }

  private:
    explicit RunningAppLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace drivlet::platform
