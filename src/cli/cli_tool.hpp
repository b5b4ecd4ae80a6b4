#pragma once
// The program around the command-line client core: where the application bundle is, which
// version it has, whether the application runs, and starting it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_cli_runner.hpp"

namespace drivlet {

// The bundle folder that holds the running tool: the third parent of the tool's resolved path
// when its extension is "app". A link to the tool anywhere still finds the bundle; a copy
// outside one finds none.
std::optional<std::string> enclosingAppURL();

// The bundle's short version text ("CFBundleShortVersionString"), when it has one.
std::optional<std::string> enclosingAppVersion(std::string_view bundle);

// Whether the application of this user runs: some process holds the running-copy lock at
// `lockPath`, in a folder of the user's own.
bool isAppRunning(std::string_view lockPath);

// The running-copy locks that a running copy of this user may hold, without repeats: the one in
// the data folder, the one in the data folder at its default place below the password
// database's home (for a shell whose variables name another), and the one earlier versions kept
// in the control folder.
std::vector<std::string> runningLockCandidates(const std::optional<std::string>& controlFolder);

// The control folder that the holder of the first held lock of `locks` recorded; none when no
// lock is held or no holder recorded one yet.
std::optional<std::string> recordedControlFolder(const std::vector<std::string>& locks);

// Starts the bundle's executable detached (a session of its own, standard streams on the null
// device) and hidden. True exactly when the process was started; false without a bundle.
bool launchApp(const std::optional<std::string>& bundle);

// One run of the tool with the control folder (none when the user has none at all).
ControlCLIOutput cliOutput(const std::vector<std::string>& arguments,
                           const std::optional<std::string>& controlFolder,
                           std::string_view version,
                           const ControlCLIRunner::Operations& operations);

// The program entry: runs once, writes standard output then standard error, returns the
// status to exit with.
int cliMain(int argc, char** argv);

}  // namespace drivlet
