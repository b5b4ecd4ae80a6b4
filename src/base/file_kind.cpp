/*
 * Tests a mode's type bits in turn; whatever matches none, block and character devices included,
 * is called a device.
 */
#include "base/file_kind.hpp"

#include <sys/stat.h>

namespace drivlet {

std::string fileKindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    return "a device";
}

}  // namespace drivlet
