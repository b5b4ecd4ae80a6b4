#pragma once
// What both process runners do with a child once it is started: the status they report, the
// one signal that ends a child and everything it started, and reaping that leaves no zombie.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace drivlet {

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
