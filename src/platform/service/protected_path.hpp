#pragma once
// Whether a file can only have been put in place by root: it and every folder above it are
// owned by root and writable by no group and no other user, and no part of the path is a
// symbolic link. This stands in for a code-signature check of an installed program.

#include <string>

namespace drivlet::platform {

enum class ProtectedKind { file, directory };

// `path` must be absolute and already resolved; the last component must be a regular file
// (kind file) or a folder (kind directory).
bool isRootProtected(const std::string& path, ProtectedKind kind);

}  // namespace drivlet::platform
