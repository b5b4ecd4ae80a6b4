/*
 * Gives the process a mount table of its own, then hides and restores volumes in it.
 * enterPrivateView must have succeeded before a mask is made, since masks mount and unmount by
 * path in whatever namespace the process is in. The effective user id picks the way: root detaches
 * the mount and holds a copy, others mount an empty tmpfs on top. The copy's descriptor, or -1,
 * tells lift which to undo.
 */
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace drivlet::chooser {

namespace {

// How long a cover may take to be made: one that nothing waits for is made at once.
constexpr int coverWithinMilliseconds = 500;

// The text goes in one write, because the kernel accepts an id map only once; a short write counts
// as failure.
bool writeFile(const char* path, const std::string& text) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool whole = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    return whole;
}

// Covers each volume with an empty read-only folder, each in a child of this process (which
// shares its view), all made at once and waited for no longer than `coverWithinMilliseconds`
// together: whether each was covered.
std::vector<bool> coverEach(const std::vector<std::string>& mountPoints) {
    struct Cover {
        pid_t child = -1;
        int end = -1;
        bool done = false;
    };
    std::vector<Cover> covers(mountPoints.size());
    for (std::size_t index = 0; index < mountPoints.size(); ++index) {
        // The mount call can block with no timeout, so only the child risks it; its tmpfs still
        // appears here because fork keeps the mount namespace.
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            ::_exit(::mount("drivlet-chooser", mountPoints[index].c_str(), "tmpfs",
                            MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                            "size=4k,nr_inodes=2,mode=0555") == 0
                        ? 0
                        : 1);
        }
        covers[index].child = child;
        // A pidfd turns readable when the child ends, so poll can wait with a limit, which waitpid
        // lacks.
        if (child > 0) covers[index].end = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(coverWithinMilliseconds);
    std::vector<bool> covered(mountPoints.size(), false);
    for (Cover& cover : covers) {
        if (cover.child <= 0) continue;
        // The children share one deadline: if the first takes 300 ms, the second has 200 left, and
        // after that a wait of 0 still notices a child that has ended.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{cover.end, POLLIN, 0};
        cover.done = cover.end >= 0 &&
                     ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1;
    }
    for (std::size_t index = 0; index < covers.size(); ++index) {
        Cover& cover = covers[index];
        if (cover.child > 0 && cover.done) {
            int status = -1;
            while (::waitpid(cover.child, &status, 0) < 0 && errno == EINTR) {
            }
            covered[index] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else if (cover.child > 0) {
            // Held by a request that waits in the volume; it ends once that does.
            ::kill(cover.child, SIGKILL);
        }
        if (cover.end >= 0) ::close(cover.end);
    }
    return covered;
}

}  // namespace

bool enterPrivateView() {
    // Read before unshare: in a new user namespace both ids read as the overflow id until the maps
    // are written.
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (user == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        // An unprivileged process must deny setgroups before it may write gid_map. For user 1000
        // the map is "1000 1000 1": one id, the same inside and outside.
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
    // A new namespace can inherit shared propagation; without this step root's unmounts could
    // spread to the system.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::unique_ptr<VolumeMask> VolumeMask::over(const std::string& mountPoint) {
    return std::move(overEach({mountPoint}).front());
}

std::vector<std::unique_ptr<VolumeMask>> VolumeMask::overEach(
    const std::vector<std::string>& mountPoints) {
    std::vector<std::unique_ptr<VolumeMask>> masks;
    if (::geteuid() != 0) {
        const std::vector<bool> covered = coverEach(mountPoints);
        for (std::size_t index = 0; index < mountPoints.size(); ++index)
            masks.push_back(
                covered[index] ? std::unique_ptr<VolumeMask>(new VolumeMask(mountPoints[index], -1))
                               : nullptr);
        return masks;
    }
    for (const std::string& mountPoint : mountPoints) masks.push_back(taken(mountPoint));
    return masks;
}

std::unique_ptr<VolumeMask> VolumeMask::taken(const std::string& mountPoint) {
    // The copy comes first, as a detached mount can no longer be reached by its path; it is
    // recursive because MNT_DETACH takes the mounts below along.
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
    // Closing a copy that was never put back dissolves it; the volume does not return to the view.
    if (copy_ >= 0) ::close(copy_);
}

bool VolumeMask::lift() {
    // A repeated call must stop here: with the cover gone, another unmount would aim at the volume
    // itself.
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
