#include "control/control_paths.hpp"

#include "platform/system/app_paths.hpp"

namespace drivlet {

std::string ControlPaths::controlFolder() {
    return app_paths::controlFolder();
}

std::string ControlPaths::socketURL(std::string_view controlFolder) {
    std::string path(controlFolder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
    return path + "control.sock";
}

}  // namespace drivlet
