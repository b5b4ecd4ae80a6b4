#pragma once
// A private folder of generated /bin/sh tools for tests that start child processes, and a wait
// for a file such a tool writes. Children get a fixed PATH, so every path a tool needs is baked
// into its text.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temporary_folder.hpp"

namespace drivlet::testing {

class FakeToolFolder {
  public:
    explicit FakeToolFolder(const std::string& prefix) : folder_(prefix) {}

    std::string file(const std::string& name) const { return (folder_.path() / name).string(); }

    // An executable script with `body` after its "#!/bin/sh" line.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string path = file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), mode);
        return path;
    }

  private:
    TemporaryFolder folder_;
};

inline std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a file that a tool writes; its text once complete (ending in a line feed), or nothing
// after 30 s, which only a tool that never writes it takes, however loaded the machine.
inline std::string awaitLine(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        const std::string text = fileContents(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace drivlet::testing
