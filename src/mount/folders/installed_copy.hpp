#pragma once
// Whether this copy of the application may manage the privileged daemon: it must be the installed
// copy (its executable, resolved, is the one inside "/Applications/Drivlet.app", and that file and
// every folder above it belong to root and are writable by nobody else: the stand-in for a valid
// maker's signature), and the daemon's files must be inside the bundle.

#include <functional>
#include <string>
#include <string_view>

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

// What the system says of the file a process runs from, through its executable link.
struct RunningProgramFile {
    // The link as it reads: the file's path, or, once the file has no name left, the path it
    // last had followed by " (deleted)" (a file moved before it was removed keeps the path it
    // was moved to).
    std::string link;
    // The file has no name left.
    bool removed = false;
    // The file belongs to root and nobody else may write it, as in an installed copy.
    bool rootsAlone = false;
};

// Reads the executable link `executableLink` ("/proc/<pid>/exe") and the file it leads to.
RunningProgramFile runningProgramFile(const std::string& executableLink);

// This program against the installed copy at its one place.
RunningCopy runningCopy();
// The program whose executable link is `executableLink` against the installed copy in
// `installedBundle` (a resolved path), each file checked as the installed copy is.
RunningCopy runningCopyOfProgram(const std::string& executableLink,
                                 std::string_view installedBundle);
// The decision, from what the system says of the running program's file. A removed file counts
// as the installed copy's when it was root's alone and was removed from the installed place, or
// from a folder of its own beside the installed bundle where the bundle was set aside before it
// was removed (as scripts/install replaces a copy); it was installed again when
// `isInstalledCopy` holds for the executable at the installed place now.
RunningCopy runningCopyOf(const RunningProgramFile& file, std::string_view installedBundle,
                          const std::function<bool(const std::string&)>& isInstalledCopy);

// The daemon executable exists, is no folder and is executable; the launch property list
// exists and is no folder.
bool hasHelperPayload(const std::string& bundlePath);

}  // namespace drivlet
