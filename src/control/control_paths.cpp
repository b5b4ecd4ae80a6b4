#include "control/control_paths.hpp"

#include "base/app_paths.hpp"

namespace drivlet {

std::string ControlPaths::homeDirectory() {
    return app_paths::homeFolder();
}

std::string ControlPaths::socketURL(std::string_view home) {
    return app_paths::dataFolder(home) + "/control.sock";
}

}  // namespace drivlet
