#pragma once
// Where the per-user control socket lives: "control.sock" in the control folder, which the app
// and drivlet-cli find by the same rule (app_paths::controlFolder: the user's runtime folder
// /run/user/<uid>/drivlet when the login manager made it, else the data folder below the home
// that the password database records). Whatever else must sit beside the socket is named here
// as another file of the same folder.

#include <string>
#include <string_view>

namespace drivlet {

class ControlPaths {
  public:
    // The control folder of the real user. Throws Error when there is none.
    static std::string controlFolder();

    // The socket's path in `controlFolder`.
    static std::string socketURL(std::string_view controlFolder);

    // The running copy's lock file and the socket later copies hand over through: "running.lock"
    // and "handover.sock" in the control folder, so that the one-copy guard always lies with the
    // socket it guards, in a folder of the user's own.
    static std::string runningLockURL(std::string_view controlFolder);
    static std::string handOverSocketURL(std::string_view controlFolder);
};

}  // namespace drivlet
