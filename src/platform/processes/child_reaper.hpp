#pragma once
// The one reaper of the children this process lets go: a child whose work is no longer wanted
// (a chooser whose window has gone, a file read past its deadline) is killed and handed here, and
// nobody waits for it. A child killed while a volume's server holds its request stays in the
// kernel until the server answers or the volume goes, and so may its process's other threads'
// resources; the reaper's one thread waits for all such children at once and reaps each as it
// ends, so no ended child stays a zombie and no caller, the main thread least of all, waits.
//
// The thread starts with the first child handed over and lives as long as the process; it is
// never joined, so a process that ends with children still in the kernel ends at once.

#include <sys/types.h>

#include <functional>

namespace drivlet::platform {

// Kills the child known by `pidfd` (a pidfd of a child of this process, taken over) unless it
// has ended, and reaps it once it ends, off the calling thread. `ended`, when given, is called
// on the reaper's thread once the child is reaped (it must not wait: other children wait behind
// it); when the reaper cannot be had, it is never called.
void killAndReapInBackground(int pidfd, std::function<void()> ended = {}) noexcept;

// The children handed over and not yet reaped (for tests).
int childrenAwaitingReaping() noexcept;

}  // namespace drivlet::platform
