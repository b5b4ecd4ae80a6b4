/*
 * Copies the path into a string before calling lstat, because a string_view need not end in NUL.
 */
#include "base/lstat_path.hpp"

#include <cerrno>
#include <string>

namespace drivlet {

int lstatPath(std::string_view path, struct stat* status) {
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string terminated(path);
    return ::lstat(terminated.c_str(), status);
}

}  // namespace drivlet
