#pragma once
// A user-space volume of a test's own that answers: its root is a folder of root's (mode 0755)
// that holds one empty folder, "inside", of the owner given; every other name is missing. It is
// mounted as an account's own volume that other accounts may enter, as a network volume is. Its
// server is a child process of the test, which can be told to stop answering midway and then
// holds every request as a server that hangs does. Mount it only in a mount namespace of the
// test's own.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace drivlet::testing {

// Mounts a new FUSE connection at `folder` as `account`'s volume that others may enter: its
// device, or -1 (errno set).
inline int mountAccountsFuseVolume(const std::string& folder, uid_t account) {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) return -1;
    const std::string options = "fd=" + std::to_string(device) +
                                ",rootmode=40000,user_id=" + std::to_string(account) +
                                ",group_id=" + std::to_string(account) + ",allow_other";
    if (::mount("//alice@fileserver/Media", folder.c_str(), "fuse.rclone", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        const int error = errno;
        ::close(device);
        errno = error;
        return -1;
    }
    return device;
}

// Serves the volume on `device` in a child process until its connection ends; told to by a byte
// on `hush`, it answers nothing more and holds the device. "inside" belongs to `insideOwner`.
// The child's ID.
inline pid_t serveFolders(int device, uid_t insideOwner, int hush = -1) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // It holds nothing of the test's but its device and its word to stop.
    for (int file = 3; file < 1024; ++file)
        if (file != device && file != hush) ::close(file);
    static char request[FUSE_MIN_READ_BUFFER + 65536];
    for (;;) {
        pollfd watched[2] = {{device, POLLIN, 0}, {hush, POLLIN, 0}};
        if (::poll(watched, hush >= 0 ? 2 : 1, -1) < 0) continue;
        if (hush >= 0 && watched[1].revents != 0) {
            for (;;) ::pause();
        }
        const ssize_t got = ::read(device, request, sizeof request);
        if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) ::_exit(0);
        fuse_in_header in;
        std::memcpy(&in, request, sizeof in);
        if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET ||
            in.opcode == FUSE_INTERRUPT)
            continue;
        struct {
            fuse_out_header header;
            union {
                fuse_init_out init;
                fuse_attr_out attributes;
                fuse_entry_out entry;
                fuse_open_out open;
            } body;
        } reply{};
        std::size_t size = sizeof(fuse_out_header);
        constexpr std::uint64_t insideNode = 2;
        fuse_attr folder{};
        folder.ino = in.nodeid;
        folder.mode = S_IFDIR | 0755;
        folder.nlink = 2;
        folder.uid = in.nodeid == insideNode ? insideOwner : 0;
        folder.gid = folder.uid;
        const char* name = request + sizeof in;
        switch (in.opcode) {
            case FUSE_INIT:
                reply.body.init.major = FUSE_KERNEL_VERSION;
                reply.body.init.minor = FUSE_KERNEL_MINOR_VERSION;
                reply.body.init.max_write = 65536;
                size += sizeof(fuse_init_out);
                break;
            case FUSE_GETATTR:
                reply.body.attributes.attr = folder;
                size += sizeof(fuse_attr_out);
                break;
            case FUSE_LOOKUP:
                if (in.nodeid != FUSE_ROOT_ID || std::strcmp(name, "inside") != 0) {
                    reply.header.error = -ENOENT;
                    break;
                }
                reply.body.entry.nodeid = insideNode;
                reply.body.entry.entry_valid = 3600;
                reply.body.entry.attr_valid = 3600;
                reply.body.entry.attr = folder;
                reply.body.entry.attr.ino = insideNode;
                reply.body.entry.attr.uid = insideOwner;
                reply.body.entry.attr.gid = insideOwner;
                size += sizeof(fuse_entry_out);
                break;
            case FUSE_OPENDIR:
                size += sizeof(fuse_open_out);
                break;
            case FUSE_READDIR:
            case FUSE_READDIRPLUS:
            case FUSE_RELEASEDIR:
                // No entries: an empty answer ends the listing.
                break;
            default:
                reply.header.error = -ENOSYS;
        }
        reply.header.len = static_cast<std::uint32_t>(size);
        reply.header.unique = in.unique;
        if (::write(device, &reply, size) < 0 && errno == ENODEV) ::_exit(0);
    }
}

}  // namespace drivlet::testing
