#pragma once
// Tells whether the application runs, and keeps a second copy from running: for its whole life
// the application holds a lock on a file in a folder that belongs to the user and that no other
// user may enter, and listens on a UNIX socket beside it, through which later copies reach the
// running one. Only the user's own processes can open that file, so no other user can take the
// place; a file lock does not depend on the network namespace, so a copy started in another one
// finds the place taken too; and the kernel lets go of the lock when the holder exits, however
// it ends, so a copy that crashed never reads as running.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

// The lock file and the hand-over socket of the running copy; both lie in one folder.
struct RunningAppPlace {
    std::string lockPath;
    std::string socketPath;
    // What the running copy writes into the lock file once the lock is its own, for others to
    // read while it holds it (readHeld): where the rest of its sockets are.
    std::string record;
};

// The folder of the place, or a file in it, is not the user's own: it belongs to another user,
// others may enter it, or something other than the expected kind of file holds a name.
class UnsafeRunningAppPlaceError : public Error {
  public:
    using Error::Error;
};

class RunningAppLock {
  public:
    // Checks the folder (this user's, mode 0700 or narrower), opens or creates the lock file
    // (mode 0600, a final link not followed) and locks it for the life of the returned object,
    // then listens at the socket path, replacing a socket that an ended copy left there. None
    // while another process holds the lock. Nothing of it is inherited by child processes.
    // Throws UnsafeRunningAppPlaceError, or PosixError when a step fails for another reason.
    static std::optional<RunningAppLock> acquire(const RunningAppPlace& place);

    // Whether some process holds the lock at `lockPath`. False when there is no lock file, or
    // when its folder or the file is not this user's own (then nothing there speaks for the
    // user's application). Asks by taking a shared lock for a moment, so a copy that starts
    // just then finds the place taken and must try again (the running-copy claim does).
    static bool isHeld(std::string_view lockPath);

    // What the holder of the lock at `lockPath` recorded in it (RunningAppPlace::record), with
    // the same checks as isHeld; none when no process holds it. Empty while the holder has not
    // written its record yet.
    static std::optional<std::string> readHeld(std::string_view lockPath);

    RunningAppLock(RunningAppLock&&) noexcept = default;
    RunningAppLock& operator=(RunningAppLock&&) noexcept;
    // Removes the socket file while the lock is still held, so that it never removes the
    // socket of a copy that comes later, then lets go of the lock.
    ~RunningAppLock();

    // The listening socket, non-blocking; owned by the lock.
    int socket() const { return socket_.get(); }

  private:
    RunningAppLock(UniqueFd folder, UniqueFd lock, UniqueFd socket, std::string socketName)
        : folder_(std::move(folder)),
          lock_(std::move(lock)),
          socket_(std::move(socket)),
          socketName_(std::move(socketName)) {}
    void release() noexcept;

    UniqueFd folder_;
    UniqueFd lock_;
    UniqueFd socket_;
    std::string socketName_;
};

// A non-blocking stream socket connected to the hand-over socket at `socketPath`; an invalid
// descriptor with errno set when the connection fails (ENOENT or ECONNREFUSED while nothing
// listens there).
UniqueFd connectToRunningApp(const std::string& socketPath);

}  // namespace drivlet::platform
