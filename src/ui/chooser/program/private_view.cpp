#include "ui/chooser/program/private_view.hpp"

#include <fcntl.h>
#include <linux/mount.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace drivlet::chooser {

namespace {

// How long a cover may take to be made: one that nothing waits for is made at once.
constexpr int coverWithinMilliseconds = 500;

bool writeFile(const char* path, const std::string& text) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool whole = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    return whole;
}

// Covers the volume with an empty read-only folder, in a child of this process (which shares
// its view), waited for no longer than `coverWithinMilliseconds`.
bool cover(const std::string& mountPoint) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        ::_exit(::mount("drivlet-chooser", mountPoint.c_str(), "tmpfs",
                        MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                        "size=4k,nr_inodes=2,mode=0555") == 0
                    ? 0
                    : 1);
    }
    const int end = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{end, POLLIN, 0};
    const bool done = end >= 0 && ::poll(&ended, 1, coverWithinMilliseconds) == 1;
    int status = -1;
    if (done) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        // Held by a request that waits in the volume; it ends once that does.
        ::kill(child, SIGKILL);
    }
    if (end >= 0) ::close(end);
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool enterPrivateView() {
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (user == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // The account and its group are themselves in here; its other groups still count for
        // what it may read, as they do outside.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map",
                       std::to_string(user) + " " + std::to_string(user) + " 1") ||
            !writeFile("/proc/self/gid_map",
                       std::to_string(group) + " " + std::to_string(group) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::unique_ptr<VolumeMask> VolumeMask::over(const std::string& mountPoint) {
    if (::geteuid() != 0) {
        if (!cover(mountPoint)) return nullptr;
        return std::unique_ptr<VolumeMask>(new VolumeMask(mountPoint, -1));
    }
    const int copy = static_cast<int>(
        ::syscall(SYS_open_tree, AT_FDCWD, mountPoint.c_str(),
                  OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_NO_AUTOMOUNT));
    if (copy < 0) return nullptr;
    if (::umount2(mountPoint.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
        ::close(copy);
        return nullptr;
    }
    return std::unique_ptr<VolumeMask>(new VolumeMask(mountPoint, copy));
}

VolumeMask::~VolumeMask() {
    if (copy_ >= 0) ::close(copy_);
}

bool VolumeMask::lift() {
    if (lifted_) return true;
    if (copy_ >= 0) {
        lifted_ = ::syscall(SYS_move_mount, copy_, "", AT_FDCWD, mountPoint_.c_str(),
                            MOVE_MOUNT_F_EMPTY_PATH) == 0;
    } else {
        lifted_ = ::umount2(mountPoint_.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
    }
    return lifted_;
}

}  // namespace drivlet::chooser
