#pragma once
// Where the per-user control socket lives: "control.sock" in the data folder, that is
// "Library/Application Support/Pondrix/control.sock" below the user's home folder.

#include <string>
#include <string_view>

namespace drivlet {

class ControlPaths {
  public:
    // The home folder the password database records for the real user, else $HOME. Throws
    // Error when neither names one.
    static std::string homeDirectory();

    // The socket's path below `home`.
    static std::string socketURL(std::string_view home);

    // The running copy's lock file and the socket later copies hand over through: "running.lock"
    // and "handover.sock" in the control socket's folder, so that the one-copy guard always
    // lies with the socket it guards, in a folder of the user's own.
    static std::string runningLockURL(std::string_view home);
    static std::string handOverSocketURL(std::string_view home);
};

}  // namespace drivlet
