#pragma once
// lstat(2) of a path held as text. A path with an embedded NUL byte fails with EINVAL instead
// of being silently cut at the NUL (which would name a different file).

#include <sys/stat.h>

#include <string_view>

namespace drivlet {

// 0 on success, -1 with errno set on failure (as lstat itself).
int lstatPath(std::string_view path, struct stat* status);

}  // namespace drivlet
