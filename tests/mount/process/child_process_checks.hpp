#pragma once
// Checks for tests of the process runners: that a process is gone, that no child of this
// process is left unreaped, and how many descriptors this process holds.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/processes/children.hpp"
#include "support/sanitizer_symbolizer.hpp"

namespace drivlet::testing {

// True once the process is gone, or only a zombie of another parent is left of it.
inline bool processEnded(pid_t pid,
                         std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Whether a child of this process waits to be reaped, without reaping it (after giving the
// reaping thread time).
inline bool zombieChildLeft() {
    for (int i = 0; i < 200 && platform::childrenAwaitingReaping() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // no children
    return info.si_pid != 0;
}

inline std::size_t openDescriptorCount() {
    startSanitizerSymbolizer();
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace drivlet::testing
