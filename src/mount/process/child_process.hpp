#pragma once
// What the process runners share around a child: the argv/envp copies and spawn settings that
// start it, its pipes, the status they report, the one signal that ends a child and everything
// it started, and reaping that leaves no zombie.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/unique_fd.hpp"

namespace drivlet {

// NUL-terminated owned copies for posix_spawn or execve, ending in a null pointer. Built before a
// fork, so that the child allocates nothing.
class CStringVector {
  public:
    explicit CStringVector(std::vector<std::string> items);
    CStringVector(const CStringVector&) = delete;
    CStringVector& operator=(const CStringVector&) = delete;

    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

// A pipe whose both ends are close-on-exec, so that a child gets an end only through an explicit
// dup2. False (errno set) when it cannot be made.
bool openPipe(platform::UniqueFd& read, platform::UniqueFd& write);

// False (errno set) when the descriptor cannot be made non-blocking.
bool setNonBlocking(int fd);

// posix_spawn settings for a child that leads a new process group, starts with no signal blocked
// and every disposition at its default (ignored ones such as SIGPIPE would survive the exec), and
// inherits only the three given descriptors as its standard input, output and error, and, when
// given, a fourth as its descriptor 3.
class ChildSpawnSettings {
  public:
    ChildSpawnSettings();
    ~ChildSpawnSettings();
    ChildSpawnSettings(const ChildSpawnSettings&) = delete;
    ChildSpawnSettings& operator=(const ChildSpawnSettings&) = delete;

    // 0, or the error number of the first step that failed (setting up included).
    int prepare(int input, int output, int error, int inherited = -1);

    // posix_spawn with these settings: 0 or its error number. Only after prepare returned 0.
    int spawn(pid_t& pid, const std::string& path, char* const* argv, char* const* envp);

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    int actionsResult_ = -1;
    int attributesResult_ = -1;
};

// The exit code, or 128 plus the signal number when a signal ended the child.
std::int32_t childStatus(int waitStatus);

// SIGKILL to the child's whole process group (the child leads it).
void killProcessGroup(pid_t child);

// Tries up to `tries` times to reap the child without blocking, sleeping 20 ms after each
// unsuccessful try. When the tries run out the child is handed to reapLater.
struct ReapAttempt {
    enum class Outcome { reaped, gone, handedOff };
    Outcome outcome = Outcome::handedOff;
    int waitStatus = 0;  // meaningful when reaped
};
ReapAttempt reapWithin(pid_t child, int tries);

// Hands a child that this process started, and that has been told to end, to the process-wide
// late reaper, which waits for exactly that process ID (never for any child) until it is
// reaped. Never blocks the caller.
void reapLater(pid_t child);

// How many children wait for late reaping; for tests that check nothing is left behind.
std::size_t childrenAwaitingReap();

}  // namespace drivlet
