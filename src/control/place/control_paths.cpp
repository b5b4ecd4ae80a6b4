/*
 * Builds the paths of the control socket and the running copy's files, turns the control folder
 * into a lock record and back, and works out where a client should look. clientPlace starts from
 * the rule's folder, gathers the lock paths and lets a record found through them replace that
 * folder.
 */
#include "control/place/control_paths.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/error.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/places/session_places.hpp"
#include "platform/processes/running_app_lock.hpp"

namespace drivlet {

using app_paths::inFolder;

std::string ControlPaths::controlFolder() {
    return app_paths::controlFolder();
}

std::string ControlPaths::socketURL(std::string_view controlFolder) {
    return inFolder(controlFolder, socketName);
}

std::string ControlPaths::runningLockURL(std::string_view dataFolder) {
    return inFolder(dataFolder, "running.lock");
}

std::string ControlPaths::handOverSocketURL(std::string_view dataFolder) {
    return inFolder(dataFolder, "handover.sock");
}

std::string ControlPaths::runningRecord(std::string_view controlFolder) {
    return std::string(controlFolder) + "\n";
}

// "/a\n" gives "/a"; "/a" without its line feed gives none, as do "a\n" and "/a\nb\n".
std::optional<std::string> ControlPaths::controlFolderOfRecord(std::string_view record) {
    if (record.size() < 2 || record.back() != '\n') return std::nullopt;
    record.remove_suffix(1);
    if (record.front() != '/' ||
        record.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(record);
}

// A folder that cannot be found only leaves its entry out, so a client still gets the rest. The
// order of the locks matters: the first held one with a usable record decides the folder.
ControlPaths::ClientPlace ControlPaths::clientPlace() {
    ClientPlace place;
    try {
        place.controlFolder = controlFolder();
    } catch (const Error&) {
    }
    const auto add = [&](const std::string& lock) {
        if (std::find(place.locks.begin(), place.locks.end(), lock) == place.locks.end())
            place.locks.push_back(lock);
    };
    try {
        add(runningLockURL(app_paths::dataFolder()));
    } catch (const Error&) {
    }
    if (const auto home = platform::absoluteFolder(platform::passwordDatabaseHome(::getuid()))) {
        try {
            add(runningLockURL(app_paths::AppFolders::below(*home).data));
        } catch (const Error&) {
        }
    }
    if (place.controlFolder) add(runningLockURL(*place.controlFolder));
    // A running copy serves where its lock records, which may not be where the rule points now.
    if (auto recorded = recordedControlFolder(place.locks)) place.controlFolder = recorded;
    return place;
}

std::optional<std::string> ControlPaths::recordedControlFolder(
    const std::vector<std::string>& locks) {
    // A held lock whose record cannot be used is passed over and the next one is tried.
    for (const std::string& lock : locks) {
        if (const auto record = platform::RunningAppLock::readHeld(lock)) {
            if (auto folder = controlFolderOfRecord(*record)) return folder;
        }
    }
    return std::nullopt;
}

}  // namespace drivlet
