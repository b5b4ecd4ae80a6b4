#include "platform/mounts/disk_answer.hpp"

#include <fcntl.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace drivlet::platform {

const char* diskQuestionWord(DiskQuestionKind kind) {
    switch (kind) {
        case DiskQuestionKind::attributes:
            return "attributes";
        case DiskQuestionKind::listing:
            return "listing";
        case DiskQuestionKind::walk:
            return "walk";
    }
    return "";
}

std::optional<DiskQuestionKind> diskQuestionKindNamed(std::string_view word) {
    for (const DiskQuestionKind kind :
         {DiskQuestionKind::attributes, DiskQuestionKind::listing, DiskQuestionKind::walk})
        if (word == diskQuestionWord(kind)) return kind;
    return std::nullopt;
}

namespace {

// Nothing here allocates: the child of a process with threads may call only what is safe after
// fork().

constexpr std::size_t pathRoom = 4096;

std::size_t length(const char* text) {
    std::size_t count = 0;
    while (text[count] != 0) ++count;
    return count;
}

// One component of a path at a time: [start, end) after the slash.
struct Components {
    const char* path;
    std::size_t at = 0;
    const char* start = nullptr;
    std::size_t size = 0;

    bool next() {
        while (path[at] == '/') ++at;
        if (path[at] == 0) return false;
        start = path + at;
        size = 0;
        while (path[at] != 0 && path[at] != '/') ++at, ++size;
        return true;
    }
};

// An absolute path of non-empty components, none "." or "..": walked as written, it never
// climbs out of a folder.
bool walkable(const char* path) {
    if (path[0] != '/' || length(path) >= pathRoom) return false;
    Components parts{path};
    while (parts.next()) {
        if (parts.start[0] == '.' &&
            (parts.size == 1 || (parts.size == 2 && parts.start[1] == '.')))
            return false;
    }
    return true;
}

// How many components `mountPoint` has when `path` lies on it: it is "/" (none) or a folder the
// path starts with, component by component; -1 when it is neither.
int componentsOfMountPoint(const char* mountPoint, const char* path) {
    std::size_t size = length(mountPoint);
    while (size > 0 && mountPoint[size - 1] == '/') --size;
    if (size == 0) return 0;
    for (std::size_t index = 0; index < size; ++index)
        if (path[index] != mountPoint[index]) return -1;
    if (path[size] != 0 && path[size] != '/') return -1;
    int count = 0;
    for (std::size_t index = 0; index < size; ++index)
        if (mountPoint[index] == '/' && index + 1 < size && mountPoint[index + 1] != '/') ++count;
    return count;
}

int openWithoutLinks(int folder, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

bool writeAll(int file, const char* text, std::size_t size) {
    return ::write(file, text, size) == static_cast<ssize_t>(size);
}

// "UID UID 1": this account is itself in the new user namespace, so that what it owns reads as
// its own.
void mapOwnAccount(uid_t account) {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + account % 10);
        account /= 10;
    } while (account != 0);
    char line[48];
    std::size_t size = 0;
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t index = count; index > 0; --index) line[size++] = digits[index - 1];
        line[size++] = ' ';
    }
    line[size++] = '1';
    const int map = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
    if (map < 0) return;
    writeAll(map, line, size);
    ::close(map);
}

// The folder that holds the mount point, opened without following a link, and the mount
// point's last component in `name` (a pointer into `mountPoint`); -1 when it cannot be opened.
int parentOf(const char* mountPoint, const char*& name) {
    char parent[pathRoom];
    const std::size_t size = length(mountPoint);
    std::size_t slash = size;
    while (slash > 0 && mountPoint[slash - 1] != '/') --slash;
    for (std::size_t index = 0; index < slash; ++index) parent[index] = mountPoint[index];
    parent[slash] = 0;
    name = mountPoint + slash;
    return openWithoutLinks(AT_FDCWD, parent, O_PATH | O_DIRECTORY);
}

// A private clone of the one mount at `mountPoint`, made in this process's mount namespace,
// without the mounts inside it; -1 when it cannot be made. The clone is made without touching
// the volume: only the folder it is mounted at is looked up. A namespace whose mounts came
// from a more privileged one (a user namespace's) refuses such a clone of a mount with mounts
// inside, whose folders they lock: a clone with them would hold them, and a volume mounted
// inside the one asked would live on after its own unmount for as long as the child waits.
int cloneHere(const char* mountPoint) {
    const char* name = nullptr;
    const int folder = parentOf(mountPoint, name);
    if (folder < 0) return -1;
    const unsigned int clone =
        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    const int tree = static_cast<int>(::syscall(SYS_open_tree, folder, name, clone));
    ::close(folder);
    return tree;
}

// One byte with room for one descriptor beside it, the message that hands a file over a socket
// with SCM_RIGHTS. It points into itself, so it is neither copied nor moved.
struct FileMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    FileMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FileMessage(const FileMessage&) = delete;
    FileMessage& operator=(const FileMessage&) = delete;
};

// Sends `file` over `socket` with SCM_RIGHTS.
void sendFile(int socket, int file) {
    FileMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    __builtin_memcpy(CMSG_DATA(header), &file, sizeof file);
    [[maybe_unused]] const ssize_t count = ::sendmsg(socket, &sent.message, MSG_NOSIGNAL);
}

// The file sent over `socket` with SCM_RIGHTS, -1 when none came.
int receiveFile(int socket) {
    FileMessage received;
    ssize_t count = 0;
    do {
        count = ::recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC);
    } while (count < 0 && errno == EINTR);
    const cmsghdr* header = count > 0 ? CMSG_FIRSTHDR(&received.message) : nullptr;
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int file = -1;
    __builtin_memcpy(&file, CMSG_DATA(header), sizeof file);
    return file;
}

// A private clone of the one mount at `mountPoint` (its descriptor), or -1 when none can be made;
// this process then holds nothing of the system's but its root folder and the clone.
//
// Root makes it in a mount namespace of its own, which then keeps nothing else: an empty root
// takes the old one's place, which is let go with everything below it. Any other account cannot
// make a mount namespace but in a user namespace of its own, in which every folder that the
// account does not own reads as nobody's: a short-lived child makes the clone there and hands it
// over, and this process walks it from the system's own user namespace, where owners and modes
// read as the system has them. The child's namespace, with the copy of every mount it holds,
// ends with it.
int cloneOfVolume(const char* mountPoint) {
    const uid_t account = ::geteuid();
    if (account == 0) {
        // What happens in here reaches no other namespace, nor the other way round.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return -1;
        const int tree = cloneHere(mountPoint);
        if (tree < 0) return -1;
        if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "size=4k,mode=0500") == 0 &&
            ::chdir("/proc") == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0)
            ::umount2(".", MNT_DETACH);
        [[maybe_unused]] const int home = ::chdir("/");
        return tree;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const pid_t maker = ::fork();
    if (maker == 0) {
        ::close(ends[0]);
        // It never outlives the asking child, which alone waits for it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(1);
        mapOwnAccount(account);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(1);
        const int tree = cloneHere(mountPoint);
        if (tree >= 0) sendFile(ends[1], tree);
        ::_exit(0);
    }
    ::close(ends[1]);
    const int tree = maker > 0 ? receiveFile(ends[0]) : -1;
    ::close(ends[0]);
    if (maker > 0) {
        while (::waitpid(maker, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return tree;
}

// Walks `path` from "/" without following a link, into the report; the volume at the
// `mountPoint` component (counted from 1; 0: none) through a private clone where there can be
// one. 0, or the error that kept the walk from being made at all.
int walkPath(const char* path, int mountPoint, DiskWalkReport& report) {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    Components parts{path};
    char name[256];
    int index = 0;
    bool stopped = false;
    while (!stopped && parts.next()) {
        ++index;
        if (report.steps == maximumWalkSteps) {
            report.step[report.steps - 1].error = ENAMETOOLONG;
            stopped = true;
            break;
        }
        DiskWalkReport::Step& step = report.step[report.steps++];
        if (parts.size >= sizeof name) {
            step.error = ENAMETOOLONG;
            stopped = true;
            break;
        }
        for (std::size_t at = 0; at < parts.size; ++at) name[at] = parts.start[at];
        name[parts.size] = 0;
        int next = -1;
        if (index == mountPoint) {
            char point[pathRoom];
            const std::size_t size = static_cast<std::size_t>(parts.start - path) + parts.size;
            for (std::size_t at = 0; at < size; ++at) point[at] = path[at];
            point[size] = 0;
            next = cloneOfVolume(point);
        }
        struct stat status {};
        const int found = next >= 0 ? ::fstatat(next, "", &status, AT_EMPTY_PATH)
                                    : ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW);
        if (found != 0) {
            step.error = errno;
            stopped = true;
        } else {
            step.mode = status.st_mode;
            step.owner = status.st_uid;
            if (!S_ISDIR(status.st_mode)) stopped = true;
        }
        if (!stopped && next < 0) {
            next = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                step.error = errno;
                stopped = true;
            }
        }
        if (next >= 0) {
            ::close(folder);
            folder = next;
        }
    }
    if (!stopped) {
        const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        report.entriesError = 0;
        if (listing < 0) {
            report.entriesError = errno;
        } else {
            // Only up to the first entry but "." and "..".
            alignas(8) char entries[4096];
            long read = 0;
            while (report.hasEntries == 0 &&
                   (read = ::syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0) {
                for (long offset = 0; offset < read;) {
                    // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1),
                    // d_name.
                    unsigned short size = 0;
                    __builtin_memcpy(&size, entries + offset + 16, sizeof size);
                    const char* entry = entries + offset + 19;
                    const bool dots =
                        entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0));
                    if (!dots) report.hasEntries = 1;
                    offset += size;
                }
            }
            if (read < 0) report.entriesError = errno;
            ::close(listing);
        }
    }
    ::close(folder);
    return 0;
}

// The folder at the end of the path, opened with `flags` without following a link: through a
// private clone of the volume where there can be one. -1 and errno otherwise.
int openPath(const char* path, int mountPoint, std::uint64_t flags) {
    if (mountPoint == 0) return openWithoutLinks(AT_FDCWD, path, flags);
    char point[pathRoom];
    Components parts{path};
    std::size_t size = 0;
    for (int index = 0; index < mountPoint && parts.next(); ++index)
        size = static_cast<std::size_t>(parts.start - path) + parts.size;
    for (std::size_t at = 0; at < size; ++at) point[at] = path[at];
    point[size] = 0;
    const int tree = cloneOfVolume(point);
    if (tree < 0) return openWithoutLinks(AT_FDCWD, path, flags);
    const char* rest = path + size;
    while (*rest == '/') ++rest;
    const int opened = openWithoutLinks(tree, *rest == 0 ? "." : rest, flags);
    const int error = errno;
    ::close(tree);
    errno = error;
    return opened;
}

}  // namespace

int answerDiskQuestion(DiskQuestionKind kind, const char* mountPoint, const char* path) {
    // Nothing of the parent's stays open while the child may wait in the volume (but the report's
    // pipe, as its standard output), and no folder of it is held.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::prctl(PR_SET_NAME, askingProcessName, 0, 0, 0);
    [[maybe_unused]] const int home = ::chdir("/");
    int error = 0;
    const int point = componentsOfMountPoint(mountPoint, path);
    if (!walkable(path) || point < 0) {
        error = EINVAL;
    } else if (kind == DiskQuestionKind::walk) {
        DiskWalkReport report;
        error = walkPath(path, point, report);
        if (error == 0)
            writeAll(1, reinterpret_cast<const char*>(&report), walkReportSize(report.steps));
    } else if (kind == DiskQuestionKind::attributes) {
        // Opened without touching the volume; a plain stat may be answered from the kernel's
        // attribute cache without asking the volume's server, a forced one always asks.
        const int found = openPath(path, point, O_PATH);
        struct statx status {};
        if (found < 0 ||
            ::statx(found, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_TYPE, &status) != 0)
            error = errno;
    } else {
        const int folder = openPath(path, point, O_RDONLY | O_DIRECTORY);
        if (folder < 0) {
            error = errno;
        } else {
            alignas(8) char entries[4096];
            long read = 0;
            while ((read = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
            }
            if (read < 0) error = errno;
        }
    }
    return error >= 0 && error < volumeNotAsked ? error : volumeNotAsked - 1;
}

}  // namespace drivlet::platform
