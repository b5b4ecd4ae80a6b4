#pragma once
// Whether this copy of the application may manage the privileged daemon: it must be the installed
// copy (its executable, resolved, is the one inside "/Applications/Drivlet.app", and that file and
// every folder above it belong to root and are writable by nobody else: the stand-in for a valid
// maker's signature), and the daemon's files must be inside the bundle.

#include <functional>
#include <string>

namespace drivlet {

// The running program's resolved executable path ("" when unknown).
std::string runningExecutablePath();

// The bundle folder of an executable at "<bundle>/Contents/MacOS/<name>" ("" otherwise).
std::string bundlePathOfExecutable(const std::string& executablePath);

bool isInstalledSignedCopy();
bool isInstalledSignedCopy(const std::string& executablePath);

// How the running program stands to the installed copy: it is that copy; it was that copy, but
// the copy was installed again while it ran (its own file is gone and another, sound installed
// copy took its place: only a new start runs that one); or it is some other copy.
enum class RunningCopy { installed, replacedSinceStart, other };

RunningCopy runningCopy();
// The same, from what the system says the running program's file is: `executableLink` as the
// process's executable link reads (a file that was removed reads as its old path followed by
// " (deleted)"), `removed` when that file has no name left, and the check of an installed copy.
RunningCopy runningCopyOf(const std::string& executableLink, bool removed,
                          const std::function<bool(const std::string&)>& isInstalledCopy);

// The daemon executable exists, is no folder and is executable; the launch property list
// exists and is no folder.
bool hasHelperPayload(const std::string& bundlePath);

}  // namespace drivlet
