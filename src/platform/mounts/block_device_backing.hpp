#pragma once
// Where a kernel file system keeps its data, as the kernel's device folders tell (never by touching
// a device or a volume): on a local disk, or somewhere a server may hold. A loop device keeps its
// data in a file, which may lie on any volume, a network one included; a network block device, or
// any other block device the kernel makes up without hardware beneath it (but a memory disk),
// keeps them wherever its server does; a device built on others (a mapping, an array, a partition)
// keeps them where those do. A file system that spans several devices (btrfs) shows an anonymous
// device number in the mount table: its devices are the one it names as its source and the others
// the kernel lists beside that one.

#include <string>

#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet::platform {

// Whether every block device the kernel file system of `row` stands on keeps its data on a local
// disk or in memory. False when it stands on one that does not, and when its devices cannot be
// told; true for a file system with no device at all (major 0 for a memory file system, which
// holds its data itself). `sysRoot`: where the kernel's device folders are mounted ("/sys";
// tests give a made-up tree).
bool dataOnLocalDevices(const MountedFileSystem& row, const std::string& sysRoot = "/sys");

}  // namespace drivlet::platform
