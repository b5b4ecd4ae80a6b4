#pragma once
// What one write of a chosen file shares between this process, the child that writes and the
// children that look after it: made before any of them, read by the children, reported through
// shared memory. The children run only system calls (chosen_file_work.hpp).

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes/child_work.hpp"
#include "transfer/chosen_file_work.hpp"
#include "transfer/folder_volume.hpp"

namespace drivlet {

// As many names as AtomicWrite::createTemporary tries.
inline constexpr std::size_t temporaryNameCount = 8;

// What the writing child and the looks after it report.
struct SharedWrite {
    enum : int { working, committing, moved, givenUp };
    // How far the write came: asked and moved on by the child, settled once by whichever side
    // comes first at the deadline. The move into place is begun only from `committing`, never
    // after `givenUp`.
    std::atomic<int> gate{working};
    // The temporary file made: an index of the names.
    std::atomic<int> made{-1};
    // The device of the folder written to, as the writing child opened it.
    dev_t folderDevice = 0;
    // The failed step's errno, and whether its temporary file could not be removed then.
    int error = 0;
    bool leftBehind = false;

    // What the last look found: the folder's errno when it could not be opened, else its device;
    // whether the temporary file was still there (and is removed now), or the errno of the look
    // at its name when the folder did not say.
    int lookedFolderError = 0;
    dev_t lookedDevice = 0;
    bool temporaryFound = false;
    int temporaryError = 0;
};
static_assert(std::atomic<int>::is_always_lock_free, "the gate is shared between processes");

struct WriteState {
    std::string folder;
    std::string targetName;
    std::string temporaryPrefix;
    std::array<std::string, temporaryNameCount> temporaries;
    // The temporaries of this process's other writes, which the sweep after this one passes by.
    std::vector<std::string> kept;
    platform::SharedBuffer memory{sizeof(SharedWrite)};
    SharedWrite* shared = new (memory.data()) SharedWrite;
    std::string_view bytes;  // only while the write runs
    std::chrono::seconds deadline{};

    // Told what became of a write whose move into place was under way at the deadline; none
    // when the write ended otherwise (its failure was said, the follow-up only tidies up).
    LateWriteTold told;
    // The volume of the folder at the deadline, when the mount table named it.
    std::optional<FolderVolume> volume;
};

// The temporary names of this process's writes, from before their child starts until nothing
// more is done about them: a sweep of leftovers passes them by, whether their writer lives or
// not (a look after a killed write decides by whether its temporary file is still there).
namespace WritesInProgress {
void add(const WriteState& state);
void remove(const WriteState& state);
std::vector<std::string> names();
}  // namespace WritesInProgress

}  // namespace drivlet
