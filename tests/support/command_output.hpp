#pragma once
// Runs a shell command and reads what it prints on its standard output, for tests that drive
// the system's own tools.

#include <cstdio>
#include <string>

namespace drivlet::testing {

struct CommandRun {
    // Whether it ran and exited with 0.
    bool succeeded = false;
    std::string output;
};

inline CommandRun runCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, count);
    run.succeeded = ::pclose(pipe) == 0;
    return run;
}

// What a command prints on its standard output, whether or not it succeeded.
inline std::string commandOutput(const std::string& command) {
    return runCommand(command).output;
}

}  // namespace drivlet::testing
