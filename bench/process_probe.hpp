#pragma once
// What the benchmarks ask of a running program: one request line over its UNIX socket, and its
// resident memory; and whether they run in a scratch home, as the programs they start must.

#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace drivlet::bench {

// Sends one request line; the whole reply line, or none when nothing answered with one.
inline std::optional<std::string> askOverSocket(const std::string& socketPath,
                                                const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(),
                std::min(socketPath.size(), sizeof address.sun_path - 1));
    std::optional<std::string> reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        std::string received;
        char buffer[65536];
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, static_cast<std::size_t>(count));
        if (!received.empty() && received.back() == '\n') reply = std::move(received);
    }
    ::close(fd);
    return reply;
}

// VmRSS of the process in megabytes, or -1.
inline double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Creates the application's data folder as the application itself would, open to its owner
// alone: a start refuses a data or control folder that other users can reach.
inline void makePrivateFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// Whether `home` is the empty tmpfs that tests/cli/with_scratch_home.sh put over the home folder.
inline bool isScratchHome(const std::string& home) {
    struct statfs status {};
    const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
    return scratch != nullptr && home == scratch && ::statfs(home.c_str(), &status) == 0 &&
           status.f_type == TMPFS_MAGIC;
}

}  // namespace drivlet::bench
