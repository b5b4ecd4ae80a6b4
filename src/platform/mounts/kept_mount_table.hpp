#pragma once
// The mount table of the calling thread's mount namespace, kept between the kernel's changes: a
// thread of its own reads and parses the table once, then again each time the kernel reports a
// mount or an unmount (a poll of the table file wakes then, and only then). Whoever asks what is
// mounted where (a look at a folder, Open in File Manager, the mount's folder checks) takes the
// rows as last read: no caller reads the table on its own thread, the main thread included, and
// nothing reads it at rest. One keeper per namespace, for the life of the process.

#include <chrono>
#include <memory>
#include <vector>

#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet::platform {

class KeptMountTable {
  public:
    using Rows = std::shared_ptr<const std::vector<MountedFileSystem>>;

    // The rows as last read; waits only for the namespace's first read. Null when the table
    // cannot be read.
    static Rows rows();
    // The rows once every change the kernel has reported so far is read: a change not read yet
    // is read on the calling thread, or another caller's read of it waited for. For a thread
    // that must not decide on a table a mount made a moment ago is missing from, never the main
    // thread.
    static Rows freshRows();
    // The rows of the keeper's next read after the one that gave `seen` (a change the kernel
    // reported), or the rows as they are once `within` has passed.
    static Rows nextRows(const Rows& seen, std::chrono::milliseconds within);
};

}  // namespace drivlet::platform
