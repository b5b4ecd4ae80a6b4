#pragma once
// The program around the command-line client core: where the application bundle is, which
// version it has, whether the application runs, and starting it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/client/control_cli_runner.hpp"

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

// Why a start of the application could not serve at `controlFolder`, by the control place's
// rule: the sentence, naming the path; none when a start can (or there is no folder at all).
std::optional<std::string> startPlaceProblem(const std::optional<std::string>& controlFolder);

// Starts the bundle's executable detached (a session of its own, standard streams on the null
// device) and hidden, handing it `reportFd` (when not negative) for the report of a refused
// start (control_start_report.hpp). True exactly when the process was started; false without a
// bundle.
bool launchApp(const std::optional<std::string>& bundle, int reportFd = -1);

// One run of the tool with the control folder (none when the user has none at all).
ControlCLIOutput cliOutput(const std::vector<std::string>& arguments,
                           const std::optional<std::string>& controlFolder,
                           std::string_view version,
                           const ControlCLIRunner::Operations& operations);

// The program entry: runs once, writes standard output then standard error, returns the
// status to exit with.
int cliMain(int argc, char** argv);

}  // namespace drivlet
