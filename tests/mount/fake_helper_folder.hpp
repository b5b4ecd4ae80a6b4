#pragma once
// A private folder of generated /bin/sh stand-ins for the Finder-name helper. Children get a
// fixed PATH, so every path a script needs is baked into its text.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "mount/child_process.hpp"

namespace drivlet::testing {

class FakeHelperFolder {
  public:
    FakeHelperFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "finder-helper-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~FakeHelperFolder() { std::filesystem::remove_all(path_); }

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // An executable script with `body` after its "#!/bin/sh" line.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string path = file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), mode);
        return path;
    }

    // A script that reads its input to the end, writes `reply` exactly and exits with `status`.
    std::string replying(const std::string& name, const std::string& reply, int status = 0) const {
        const std::string replyFile = file(name + ".reply");
        std::ofstream(replyFile, std::ios::binary) << reply;
        return script(name, "/bin/cat >/dev/null\n/bin/cat " + replyFile + "\nexit " +
                                std::to_string(status));
    }

  private:
    std::filesystem::path path_;
};

inline std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to two seconds for a file that a script writes, ending in a line feed.
inline std::string awaitLine(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        const std::string text = fileContents(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// True once the process is gone, or only a zombie of another parent is left of it.
inline bool processEnded(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether a child of this process waits to be reaped (after giving the late reaper time).
inline bool zombieChildLeft() {
    for (int i = 0; i < 200 && childrenAwaitingReap() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid != 0;
}

}  // namespace drivlet::testing
