/*
 * Splits an absolute path into components, then examines the root folder and each longer prefix in
 * turn, so that one component owned by another user, or writable by group or others, fails the
 * whole path.
 */
#include "platform/service/protected_path.hpp"

#include <sys/stat.h>

#include <vector>

namespace drivlet::platform {

namespace {

bool isRootOwnedAndClosed(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool isRootProtected(const std::string& path, ProtectedKind kind) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    std::vector<std::string> components;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string component =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a resolved path is accepted: no empty, "." or ".." components.
        if (component.empty() || component == "." || component == "..") return false;
        components.push_back(component);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    struct stat st {};
    if (::lstat("/", &st) != 0 || !S_ISDIR(st.st_mode) || !isRootOwnedAndClosed(st)) return false;
    std::string prefix;
    // For /usr/bin/x the prefixes are /usr, /usr/bin and /usr/bin/x; only the last is held against
    // `kind`.
    for (std::size_t i = 0; i < components.size(); ++i) {
        prefix += "/" + components[i];
        if (::lstat(prefix.c_str(), &st) != 0 || !isRootOwnedAndClosed(st)) return false;
        const bool last = i + 1 == components.size();
        // lstat describes a symbolic link itself, neither folder nor regular file, so a link fails
        // here or in the last check.
        if (!last && !S_ISDIR(st.st_mode)) return false;
        if (last) return kind == ProtectedKind::file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    }
    return false;
}

}  // namespace drivlet::platform
