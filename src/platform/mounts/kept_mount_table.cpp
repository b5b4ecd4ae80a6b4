#include "platform/mounts/kept_mount_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

// How long a caller waits for another's read under way, far beyond what reading any real table
// takes; past it, the rows read before are taken.
constexpr auto longestRead = std::chrono::seconds(2);
// How long the keeper waits before it reads again when the kernel cannot report changes.
constexpr auto withoutReports = std::chrono::seconds(1);
// The table of the namespace of the thread that opens or reads it (the keeper is started in the
// namespace of the thread that first asks, and stays there).
constexpr const char* tableOfThisThread = "/proc/thread-self/mountinfo";

// The table of one namespace.
struct Keeper {
    std::mutex mutex;
    std::condition_variable read;
    // Polled for the kernel's reports of changes, never read: the keeper's own, and the one
    // that callers who want the table fresh look at.
    UniqueFd table;
    UniqueFd freshness;
    KeptMountTable::Rows rows;
    bool readOnce = false;
    // Reads are numbered as they begin; the rows of a later one replace an earlier one's.
    std::uint64_t begun = 0;
    std::uint64_t stored = 0;
    // Reads for callers who want the table fresh, under way.
    int freshReads = 0;
};

// The whole table, parsed; null when it cannot be read.
KeptMountTable::Rows readRows() {
    try {
        return std::make_shared<const std::vector<MountedFileSystem>>(
            MountInfoReader(tableOfThisThread).read());
    } catch (const MountInfoError&) {
        return nullptr;
    }
}

// Whether the kernel reported a change on `table` since it was last asked.
bool changeReported(int table, int milliseconds) {
    pollfd change{table, POLLPRI, 0};
    int reported = 0;
    do {
        reported = ::poll(&change, 1, milliseconds);
    } while (reported < 0 && errno == EINTR);
    return reported > 0 && (change.revents & (POLLPRI | POLLERR)) != 0;
}

// Reads the table, without the lock, and keeps its rows unless a later read's came first.
void readAndKeep(Keeper& keeper, std::unique_lock<std::mutex>& lock) {
    const std::uint64_t number = ++keeper.begun;
    lock.unlock();
    KeptMountTable::Rows rows = readRows();
    lock.lock();
    if (number > keeper.stored) {
        keeper.rows = std::move(rows);
        keeper.stored = number;
    }
    keeper.readOnce = true;
    keeper.read.notify_all();
}

void keep(Keeper& keeper) {
    std::unique_lock lock(keeper.mutex);
    for (;;) {
        readAndKeep(keeper, lock);
        lock.unlock();
        if (!changeReported(keeper.table.get(), -1)) std::this_thread::sleep_for(withoutReports);
        lock.lock();
    }
}

// The calling thread's mount namespace, by the kernel's name for it.
std::string namespaceOfThisThread() {
    char name[64];
    const ssize_t size = ::readlink("/proc/thread-self/ns/mnt", name, sizeof name);
    return size > 0 ? std::string(name, static_cast<std::size_t>(size)) : std::string();
}

// The keeper of the calling thread's namespace, started at its first use; null when none can
// be.
Keeper* keeperHere() {
    static std::mutex mutex;
    // Never destroyed: their threads run for the life of the process.
    static auto* keepers = new std::map<std::string, Keeper*>;
    const std::string here = namespaceOfThisThread();
    const std::lock_guard lock(mutex);
    if (const auto found = keepers->find(here); found != keepers->end()) return found->second;
    // Held open for the kernel's reports of changes in this thread's namespace.
    UniqueFd table(::open(tableOfThisThread, O_RDONLY | O_CLOEXEC));
    if (!table.valid()) return nullptr;
    auto* keeper = new Keeper;
    keeper->table = std::move(table);
    keeper->freshness.reset(::open(tableOfThisThread, O_RDONLY | O_CLOEXEC));
    try {
        std::thread([keeper] { keep(*keeper); }).detach();
    } catch (const std::system_error&) {
        delete keeper;
        return nullptr;
    }
    keepers->emplace(here, keeper);
    return keeper;
}

KeptMountTable::Rows rowsOf(bool fresh) {
    Keeper* keeper = keeperHere();
    if (!keeper) return nullptr;
    std::unique_lock lock(keeper->mutex);
    keeper->read.wait(lock, [&] { return keeper->readOnce; });
    if (!fresh) return keeper->rows;
    // A change the keeper may not have read yet is read here, on this thread (the caller's
    // own); whoever asks meanwhile waits for that read.
    if (!keeper->freshness.valid() || changeReported(keeper->freshness.get(), 0)) {
        ++keeper->freshReads;
        readAndKeep(*keeper, lock);
        --keeper->freshReads;
        keeper->read.notify_all();
    } else {
        keeper->read.wait_for(lock, longestRead, [&] { return keeper->freshReads == 0; });
    }
    return keeper->rows;
}

}  // namespace

KeptMountTable::Rows KeptMountTable::rows() {
    return rowsOf(false);
}

KeptMountTable::Rows KeptMountTable::freshRows() {
    return rowsOf(true);
}

KeptMountTable::Rows KeptMountTable::nextRows(const Rows& seen, std::chrono::milliseconds within) {
    Keeper* keeper = keeperHere();
    if (!keeper) return nullptr;
    std::unique_lock lock(keeper->mutex);
    keeper->read.wait_for(lock, within, [&] { return keeper->readOnce && keeper->rows != seen; });
    if (!keeper->readOnce) keeper->read.wait(lock, [&] { return keeper->readOnce; });
    return keeper->rows;
}

}  // namespace drivlet::platform
