#pragma once
// Where a block device keeps its data, as the kernel's device folders tell (never by touching
// the device): a loop device keeps them in a file, which may lie on any volume, a network one
// included; a device built on others (a mapping, an array) keeps them where those do.

#include <string>

namespace drivlet::platform {

// Whether the block device `device` ("MAJOR:MINOR"), or a device it is built on, lies in a file.
// False for major 0 (no block device) and for a device the kernel does not list.
bool blockDeviceLiesInAFile(const std::string& device);

}  // namespace drivlet::platform
