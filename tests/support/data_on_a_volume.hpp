#pragma once
// A local file system whose data lie on a FUSE volume of a test's own: an overlay whose lower
// layer is a folder of the volume, or an ext4 or a btrfs image file on the volume mounted through
// a loop device (btrfs shows an anonymous device number in the mount table, not the loop
// device's). The volume's server answers while the file system is mounted, then falls silent, so
// that whatever reads what the file system does not hold yet waits in the volume, as on a network
// volume whose server hangs. And a file system that may wait by its kind though its data lie on a
// local disk (mountParentThatMayWait), to hold volumes of its own. Mount them only in a mount
// namespace of the test's own.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fuse_test_server.hpp"

namespace drivlet::testing {

enum class DataWay { overlay, loop, btrfs };

inline const char* nameOf(DataWay way) {
    switch (way) {
        case DataWay::overlay:
            return "Overlay";
        case DataWay::loop:
            return "Loop";
        case DataWay::btrfs:
            return "Btrfs";
    }
    return "";
}

// A file system image at `image` holding `content` (a folder, or empty for none): ext4, or btrfs
// when `way` says so. Empty once made; otherwise why not (the tools are installed with the
// others, scripts/setup, so a missing one is a failure).
inline std::string makeImage(DataWay way, const std::string& image, const std::string& content) {
    const bool btrfs = way == DataWay::btrfs;
    const std::string tool = btrfs ? "/usr/sbin/mkfs.btrfs" : "/usr/sbin/mkfs.ext4";
    if (::access(tool.c_str(), X_OK) != 0)
        return "no " + tool + " to make an image (scripts/setup installs it)";
    // btrfs's least image with data and metadata mixed.
    const std::string make =
        btrfs ? "truncate -s 16M " + image + " && " + tool + " -q -f -M" +
                    (content.empty() ? "" : " --rootdir " + content) + " " + image
              : tool + " -q -F -O ^has_journal" + (content.empty() ? "" : " -d " + content) + " " +
                    image + " 8M";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return "could not make " + image;
    return {};
}

// Mounts the image on `device` read-only at `at`; empty once done, otherwise why not, with `skip`
// true when the kernel has no such file system.
inline std::string mountImage(DataWay way, const std::string& device, const std::string& at,
                              bool& skip) {
    const char* type = way == DataWay::btrfs ? "btrfs" : "ext4";
    if (::mount(device.c_str(), at.c_str(), type, MS_RDONLY, "") == 0) return {};
    const int error = errno;
    skip = error == ENODEV;
    return skip ? "the kernel has no " + std::string(type)
                : "the image: " + std::string(std::strerror(error));
}

// The kernel's request to drop what a block device's cache holds (from linux/fs.h, which clashes
// with sys/mount.h).
inline constexpr unsigned long flushBlockBuffers = _IO(0x12, 97);

// A loop device of its own: the file at `path` as a read-only block device, let go once nothing
// holds it (`held`, open until the caller has mounted it, then closed); empty (and `reason` set)
// when the kernel offers none.
inline std::string loopDeviceOf(const std::string& path, int& held, std::string& reason) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        reason = "no loop devices: " + std::string(std::strerror(errno));
        return {};
    }
    // Another process may take the free device between the two calls (EBUSY): ask again.
    bool made = false;
    std::string device;
    int loop = -1;
    for (int attempt = 0; attempt < 20 && !made; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        device = "/dev/loop" + std::to_string(number);
        loop = number < 0 ? -1 : ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file);
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        made = loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
        const int error = errno;
        if (file >= 0) ::close(file);
        if (loop >= 0 && !made) ::close(loop);
        if (!made) reason = "no loop device to be had: " + std::string(std::strerror(error));
        if (!made && error != EBUSY) break;
    }
    ::close(control);
    held = made ? loop : -1;
    return made ? device : std::string();
}

// Mounts the server's volume at `remote` and, at `local`, the file system `way` whose data lie on
// it (its upper and work folders, or its image, in `scratch`, a folder of a local disk), then
// silences the server. Empty once done; otherwise why it cannot be done here, with `skip` true
// when the kernel offers no way (no loop device, no such file system), false on a failure.
inline std::string mountDataOnASilentVolume(FuseTestServer& server, DataWay way,
                                            const std::string& remote, const std::string& local,
                                            const std::string& scratch, bool& skip) {
    namespace fs = std::filesystem;
    skip = false;
    for (const std::string& folder : {remote, local, scratch + "/upper", scratch + "/work"})
        fs::create_directories(folder);
    const std::string image = scratch + "/disk.img";
    if (way != DataWay::overlay) {
        // A btrfs reads the folders of its root at its mount; many names keep most of them
        // unread until a name is looked up.
        std::string content;
        if (way == DataWay::btrfs) {
            content = scratch + "/content";
            fs::create_directories(content);
            for (int index = 0; index < 3000; ++index)
                fs::create_directory(content + "/folder-" + std::to_string(index));
        }
        if (std::string failed = makeImage(way, image, content); !failed.empty()) return failed;
        server.addFile("disk.img", image);
    } else {
        server.addFolder("lower");
    }
    server.answer();
    if (!server.mount(remote)) return "the volume: " + std::string(std::strerror(errno));
    if (way == DataWay::overlay) {
        const std::string options = "lowerdir=" + remote + "/lower,upperdir=" + scratch +
                                    "/upper,workdir=" + scratch + "/work";
        if (::mount("overlay", local.c_str(), "overlay", 0, options.c_str()) != 0)
            return "the overlay: " + std::string(std::strerror(errno));
    } else {
        std::string reason;
        int held = -1;
        const std::string device = loopDeviceOf(remote + "/disk.img", held, reason);
        if (device.empty()) {
            skip = true;
            return reason;
        }
        const std::string failed = mountImage(way, device, local, skip);
        ::close(held);
        if (!failed.empty()) return failed;
        // What the file system read while it was mounted is read again from the volume.
        const int blocks = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (blocks >= 0) {
            ::ioctl(blocks, flushBlockBuffers, 0);
            ::close(blocks);
        }
        const int data = ::open((remote + "/disk.img").c_str(), O_RDONLY | O_CLOEXEC);
        if (data >= 0) {
            ::posix_fadvise(data, 0, 0, POSIX_FADV_DONTNEED);
            ::close(data);
        }
    }
    server.holdAll();
    return {};
}

// Mounts at `at` a file system that may wait for a server by its kind, though its data lie on a
// local disk: an ext4 image in `scratch` through a loop device (`way` loop), or an overlay of
// folders in `scratch` (`way` overlay), with the folders `folders` at its root. Empty once done;
// otherwise why not, with `skip` as above.
inline std::string mountParentThatMayWait(DataWay way, const std::string& at,
                                          const std::string& scratch,
                                          const std::vector<std::string>& folders, bool& skip) {
    namespace fs = std::filesystem;
    skip = false;
    const std::string content = scratch + "/content";
    for (const std::string& folder : {at, content, scratch + "/upper", scratch + "/work"})
        fs::create_directories(folder);
    for (const std::string& folder : folders) fs::create_directories(content + "/" + folder);
    if (way == DataWay::overlay) {
        const std::string options =
            "lowerdir=" + content + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
        if (::mount("overlay", at.c_str(), "overlay", 0, options.c_str()) != 0)
            return "the overlay: " + std::string(std::strerror(errno));
        return {};
    }
    const std::string image = scratch + "/parent.img";
    if (std::string failed = makeImage(way, image, content); !failed.empty()) return failed;
    std::string reason;
    int held = -1;
    const std::string device = loopDeviceOf(image, held, reason);
    if (device.empty()) {
        skip = true;
        return reason;
    }
    const std::string failed = mountImage(way, device, at, skip);
    ::close(held);
    return failed;
}

}  // namespace drivlet::testing
