#pragma once
// Where the per-user control socket lives: "control.sock" in the control folder, which the app
// and drivlet-cli find by the same rule (app_paths::controlFolder: the user's runtime folder
// /run/user/<uid>/drivlet when the login manager made it, else the data folder below the home
// that the password database records). The one-copy guard lies in the data folder and records
// the control folder that its holder serves in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

class ControlPaths {
  public:
    // The control folder of the real user. Throws Error when there is none.
    static std::string controlFolder();

    // The socket's name in the control folder.
    static constexpr std::string_view socketName = "control.sock";
    // The socket's path in `controlFolder`.
    static std::string socketURL(std::string_view controlFolder);

    // The running copy's lock file and the socket later copies hand over through: "running.lock"
    // and "handover.sock" in the data folder, the library's own, so that two copies never run
    // on one library whichever control folder each one found when it started.
    static std::string runningLockURL(std::string_view dataFolder);
    static std::string handOverSocketURL(std::string_view dataFolder);

    // What the running copy records in its lock file: its control folder and a line feed, so
    // that drivlet-cli finds its socket also when the rule would now pick another folder.
    static std::string runningRecord(std::string_view controlFolder);
    // The control folder of such a record; none for a record not (yet) complete or not an
    // absolute path of one line.
    static std::optional<std::string> controlFolderOfRecord(std::string_view record);

    // Where drivlet-cli finds this user's copy: the running-copy locks it may hold, without
    // repeats (the one in the data folder, the one in the data folder at its default place below
    // the password database's home, for a shell whose variables name another, and the one
    // earlier versions kept in the control folder), and the control folder (none when the user
    // has none): the one the holder of the first held lock recorded, else the rule's.
    struct ClientPlace {
        std::vector<std::string> locks;
        std::optional<std::string> controlFolder;
    };
    static ClientPlace clientPlace();

    // The control folder that the holder of the first held lock of `locks` recorded; none when
    // no lock is held or no holder recorded one yet.
    static std::optional<std::string> recordedControlFolder(const std::vector<std::string>& locks);
};

}  // namespace drivlet
