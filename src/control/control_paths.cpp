/*
 * Builds the paths of the control socket, the lock file and the hand-over socket as plain text,
 * without touching the file system.
 */
#include "control/control_paths.hpp"

#include "platform/system/app_paths.hpp"

namespace drivlet {

namespace {

// `name` in `folder`, with one slash between them.
std::string inFolder(std::string_view folder, std::string_view name) {
    // Trailing slashes go first, so "/run/a//" gives "/run/a/control.sock"; the root keeps its
    // single slash and gives "/control.sock".
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
    return path + std::string(name);
}

}  // namespace

std::string ControlPaths::controlFolder() {
    return app_paths::controlFolder();
}

std::string ControlPaths::socketURL(std::string_view controlFolder) {
    return inFolder(controlFolder, "control.sock");
}

std::string ControlPaths::runningLockURL(std::string_view controlFolder) {
    return inFolder(controlFolder, "running.lock");
}

std::string ControlPaths::handOverSocketURL(std::string_view controlFolder) {
    return inFolder(controlFolder, "handover.sock");
}

}  // namespace drivlet
