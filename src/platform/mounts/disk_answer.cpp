#include "platform/mounts/disk_answer.hpp"

#include <fcntl.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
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

// Publishes each step before the call that takes it (nothing without a word to publish in).
struct Steps {
    DiskProgress* word;

    void at(int step) const {
        if (word == nullptr) return;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const auto microseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
        __atomic_store_n(word, progressWord(static_cast<std::uint32_t>(step), microseconds),
                         __ATOMIC_RELEASE);
    }
};

// The first `count` components of `path` (a folder the path starts with), into `point`.
void leadingComponents(const char* path, const Components& through, char (&point)[pathRoom]) {
    const std::size_t size = static_cast<std::size_t>(through.start - path) + through.size;
    for (std::size_t at = 0; at < size; ++at) point[at] = path[at];
    point[size] = 0;
}

// Reads the folder's entries, to its end or (`toTheEnd` false) up to the first but "." and "..":
// 0 and whether it holds any such entry, or the error of opening or reading it. The opening and
// each read are steps of their own.
int readEntries(int folder, int step, const Steps& steps, bool& hasEntries, bool toTheEnd) {
    steps.at(step);
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    int error = 0;
    alignas(8) char entries[4096];
    for (;;) {
        steps.at(step);
        const long read = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
        if (read <= 0) {
            if (read < 0) error = errno;
            break;
        }
        for (long offset = 0; offset < read;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            unsigned short size = 0;
            __builtin_memcpy(&size, entries + offset + 16, sizeof size);
            const char* entry = entries + offset + 19;
            if (!(entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))))
                hasEntries = true;
            offset += size;
        }
        if (hasEntries && !toTheEnd) break;
    }
    ::close(listing);
    return error;
}

// The longest name a folder may hold.
constexpr std::size_t maximumNameSize = 255;

// Opens component `index` of `path` (`parts` at it) as a path only, in `folder`, as a step in
// that folder: the volume at the `mountPoint` component through a private clone where there can
// be one. A link is opened itself (`linkItself`) or refused (ELOOP). -1 and errno when it cannot
// be opened.
int openComponent(int folder, const char* path, const Components& parts, int index, int mountPoint,
                  const Steps& steps, bool linkItself) {
    char name[pathRoom];
    for (std::size_t at = 0; at < parts.size; ++at) name[at] = parts.start[at];
    name[parts.size] = 0;
    steps.at(index - 1);
    if (index == mountPoint) {
        char point[pathRoom];
        leadingComponents(path, parts, point);
        if (const int clone = cloneOfVolume(point); clone >= 0) return clone;
    }
    return linkItself ? ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                      : openWithoutLinks(folder, name, O_PATH);
}

// Walks `path` from "/" without following a link, into the report; the volume at the
// `mountPoint` component (counted from 1; 0: none) through a private clone where there can be
// one. Each component is looked up in the folder before it (a step in that folder), then its
// own status is read (a step in the volume it leads into). 0, or the error that kept the walk
// from being made at all.
int walkPath(const char* path, int mountPoint, DiskWalkReport& report, const Steps& steps) {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    Components parts{path};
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
        if (parts.size > maximumNameSize) {
            step.error = ENAMETOOLONG;
            stopped = true;
            break;
        }
        const int next = openComponent(folder, path, parts, index, mountPoint, steps, true);
        if (next < 0) {
            step.error = errno;
            stopped = true;
            break;
        }
        ::close(folder);
        folder = next;
        steps.at(index);
        struct stat status {};
        if (::fstatat(folder, "", &status, AT_EMPTY_PATH) != 0) {
            step.error = errno;
            stopped = true;
        } else {
            step.mode = status.st_mode;
            step.owner = status.st_uid;
            if (!S_ISDIR(status.st_mode)) stopped = true;
        }
    }
    if (!stopped) {
        bool hasEntries = false;
        report.entriesError = readEntries(folder, index, steps, hasEntries, false);
        report.hasEntries = hasEntries ? 1 : 0;
    }
    ::close(folder);
    return 0;
}

// The end of the path, opened as a path only (O_PATH), one component at a time without following
// a link, each looked up in the folder before it as a step of its own: the volume at the
// `mountPoint` component through a private clone where there can be one. -1 and errno otherwise;
// `index` is the step the path's end is (its number of components).
int openPath(const char* path, int mountPoint, const Steps& steps, int& index) {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    Components parts{path};
    index = 0;
    while (parts.next()) {
        ++index;
        const int next = openComponent(folder, path, parts, index, mountPoint, steps, false);
        const int error = errno;
        ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
    }
    return folder;
}

}  // namespace

DiskProgress* progressOfStandardInput() {
    struct stat status {};
    // A memory file has no name on any disk; a file of the disk given as input is left alone.
    if (::fstat(0, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 0 ||
        status.st_size < static_cast<off_t>(sizeof(DiskProgress)) ||
        (::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDWR)
        return nullptr;
    void* shared = ::mmap(nullptr, sizeof(DiskProgress), PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0);
    return shared == MAP_FAILED ? nullptr : static_cast<DiskProgress*>(shared);
}

int answerDiskQuestion(DiskQuestionKind kind, const char* mountPoint, const char* path,
                       DiskProgress* progress) {
    // Nothing of the parent's stays open while the child may wait in the volume (but the report's
    // pipe, as its standard output), and no folder of it is held.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::prctl(PR_SET_NAME, askingProcessName, 0, 0, 0);
    [[maybe_unused]] const int home = ::chdir("/");
    const Steps steps{progress};
    int error = 0;
    const int point = componentsOfMountPoint(mountPoint, path);
    if (!walkable(path) || point < 0) {
        error = EINVAL;
    } else if (kind == DiskQuestionKind::walk) {
        DiskWalkReport report;
        error = walkPath(path, point, report, steps);
        if (error == 0)
            writeAll(1, reinterpret_cast<const char*>(&report), walkReportSize(report.steps));
    } else {
        int index = 0;
        const int found = openPath(path, point, steps, index);
        if (found < 0) {
            error = errno;
        } else if (kind == DiskQuestionKind::attributes) {
            // A plain stat may be answered from the kernel's attribute cache without asking the
            // volume's server, a forced one always asks.
            steps.at(index);
            struct statx status {};
            if (::statx(found, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_TYPE, &status) != 0)
                error = errno;
        } else {
            // Read to its end, so that the volume asks its server.
            bool hasEntries = false;
            error = readEntries(found, index, steps, hasEntries, true);
        }
    }
    return error >= 0 && error < volumeNotAsked ? error : volumeNotAsked - 1;
}

}  // namespace drivlet::platform
