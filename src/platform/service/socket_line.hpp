#pragma once
// One line of text each way over a connected stream socket, as the service sockets speak it:
// bounded in size, with a deadline on the monotonic clock and a stop token that wakes the wait
// (through an eventfd it polls beside the socket).

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace drivlet::platform {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: wait forever

enum class LineStatus {
    line,       // a full line arrived (without its line feed)
    closed,     // the peer closed or reset the connection before a full line
    timedOut,   // the deadline passed
    cancelled,  // the stop token was triggered
    tooLong,    // more than the allowed bytes without a line feed
    failed,     // another socket error
};

// Reads up to the first line feed. Bytes after it are ignored.
LineStatus readLine(int fd, std::string& line, std::size_t maxBytes, Deadline deadline,
                    std::stop_token stop);

// Writes the text followed by a line feed. Never raises SIGPIPE.
LineStatus writeLine(int fd, std::string_view text, Deadline deadline, std::stop_token stop);

// A deadline `seconds` from now.
Deadline deadlineAfter(double seconds);

}  // namespace drivlet::platform
