#include "control/control_paths.hpp"

#include "base/app_paths.hpp"
#include "base/atomic_write.hpp"

namespace drivlet {

std::string ControlPaths::homeDirectory() {
    return app_paths::homeFolder();
}

std::string ControlPaths::socketURL(std::string_view home) {
    return app_paths::dataFolder(home) + "/control.sock";
}

std::string ControlPaths::runningLockURL(std::string_view home) {
    return AtomicWrite::folderOf(socketURL(home)) + "/running.lock";
}

std::string ControlPaths::handOverSocketURL(std::string_view home) {
    return AtomicWrite::folderOf(socketURL(home)) + "/handover.sock";
}

}  // namespace drivlet
