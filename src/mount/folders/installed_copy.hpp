#pragma once
// Whether this copy of the application may manage the privileged daemon: it must be the installed
// copy (its executable, resolved, is the one inside "/Applications/Drivlet.app", and that file and
// every folder above it belong to root and are writable by nobody else: the stand-in for a valid
// maker's signature), and the daemon's files must be inside the bundle.

#include <string>

namespace drivlet {

// The running program's resolved executable path ("" when unknown).
std::string runningExecutablePath();

// The bundle folder of an executable at "<bundle>/Contents/MacOS/<name>" ("" otherwise).
std::string bundlePathOfExecutable(const std::string& executablePath);

bool isInstalledSignedCopy();
bool isInstalledSignedCopy(const std::string& executablePath);

// The daemon executable exists, is no folder and is executable; the launch property list
// exists and is no folder.
bool hasHelperPayload(const std::string& bundlePath);

}  // namespace drivlet
