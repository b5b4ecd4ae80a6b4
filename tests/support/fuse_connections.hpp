#pragma once
// What the kernel tells a test about its FUSE volumes and its own children, read without touching
// a volume: the mount table, the FUSE control file system and /proc.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace drivlet::testing {

// The connection of the volume at `path`: its device's minor number in the mount table, 0 when
// nothing is mounted there.
inline std::uint32_t fuseConnectionAt(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path)
            return static_cast<std::uint32_t>(std::stoul(device.substr(device.find(':') + 1)));
    }
    return 0;
}

// Whether the FUSE control file system is mounted in this mount namespace.
inline bool fuseControlMounted() {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
        if (line.find(" - fusectl ") != std::string::npos) return true;
    return false;
}

// The kernel's count of requests to the FUSE volume at `mountPoint` that wait for its server, read
// from the FUSE control file system; -1 when nothing is mounted there.
inline int requestsWaitingOn(const std::string& mountPoint) {
    const std::uint32_t connection = fuseConnectionAt(mountPoint);
    if (connection == 0) return -1;
    std::ifstream waiting("/sys/fs/fuse/connections/" + std::to_string(connection) + "/waiting");
    int count = -1;
    waiting >> count;
    return count;
}

// Whether the process holds the FUSE connection open: one of its descriptors is the FUSE device,
// and the kernel names that connection in the descriptor's fdinfo. A device that the mount helper
// has sent and the server not yet taken is held by no process.
inline bool holdsFuseConnection(pid_t pid, std::uint32_t connection) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& descriptor : std::filesystem::directory_iterator(process / "fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(descriptor.path(), linkError) != "/dev/fuse") continue;
        std::ifstream info(process / "fdinfo" / descriptor.path().filename());
        for (std::string line; std::getline(info, line);) {
            std::istringstream fields(line);
            std::string label;
            std::uint32_t named = 0;
            if (fields >> label >> named && label == "fuse_connection:" && named == connection)
                return true;
        }
    }
    return false;
}

// The state letter of a process ('D' while the kernel keeps it waiting), '?' once it is gone.
inline char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The processes whose parent is this process.
inline std::set<pid_t> childrenOfThisProcess() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) found.insert(std::stoi(name));
    }
    return found;
}

}  // namespace drivlet::testing
