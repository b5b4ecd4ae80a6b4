#pragma once
// The tool runner's interface and its values: one system tool run as a child without a
// terminal, its exit status and what it wrote to its output and error streams, each capped.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/secret_string.hpp"

namespace drivlet {

struct CommandDataRequest {
    std::string executable;              // absolute path, run by exactly that path
    std::vector<std::string> arguments;  // after the program name
    double timeout = 0;                  // seconds from the start, on the monotonic clock
    std::int64_t stdoutLimit = 0;        // most bytes of standard output kept
    std::int64_t stderrLimit = 0;        // most bytes of standard error kept
    // What the tool reads on its standard input, at most 65,536 bytes (a pipe's capacity, so
    // that it is written whole before the tool starts); the null device when absent.
    std::optional<SecretString> standardInput{};
};

struct CommandDataResult {
    std::int32_t status = 0;  // exit code, or 128 + the signal that ended the child
    std::string stdout;       // raw bytes
    std::string stderr;       // raw bytes
    bool truncated = false;   // a stream went past its limit and the child was killed for it

    friend bool operator==(const CommandDataResult&, const CommandDataResult&) = default;
};

class CommandDataRunning {
  public:
    virtual ~CommandDataRunning() = default;

    // Blocks until the tool has finished. Throws CommandDataError, or CancellationError when
    // the stop was requested before the run began.
    virtual CommandDataResult run(const CommandDataRequest& request, std::stop_token stop) = 0;
};

}  // namespace drivlet
