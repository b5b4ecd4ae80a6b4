#include "transfer/chosen_file_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/child_work.hpp"

namespace drivlet {

namespace {

using Steady = std::chrono::steady_clock;

// As many names as AtomicWrite::createTemporary tries.
constexpr std::size_t temporaryNameCount = 8;

// The child's exit statuses.
constexpr int workDone = 0;
constexpr int workFailed = 1;
constexpr int workGivenUp = 2;

[[noreturn]] void throwDidNotAnswer(const std::string& subject, std::chrono::seconds deadline) {
    throw PondrixError::message(volumeDidNotAnswerText(subject, deadline));
}

// --- The read ---

struct ReadJob {
    const char* path;
    std::size_t limit;
    ChosenFileRead* result;  // in shared memory, followed by room for the bytes
};

int readInChild(void* context) noexcept {
    const auto& job = *static_cast<const ReadJob*>(context);
    *job.result = readChosenFileInto(job.path, reinterpret_cast<char*>(job.result + 1), job.limit);
    return workDone;
}

// --- The write ---

// What the writing child and this process share.
struct SharedWrite {
    enum : int { working, committing, givenUp };
    // Whether the move into place may be taken: asked by the child, settled once by whichever
    // side comes first.
    std::atomic<int> gate{working};
    // The temporary file made (an index of the names), and its identity.
    std::atomic<int> made{-1};
    dev_t device = 0;
    ino_t inode = 0;
    // The failed step's errno.
    int error = 0;
    // What a look after the write found.
    bool inPlace = false;
};
static_assert(std::atomic<int>::is_always_lock_free, "the gate is shared between processes");

// Everything a write and the looks after it need, made before any child: the children only read
// it.
struct WriteState {
    std::string folder;
    std::string targetName;
    std::array<std::string, temporaryNameCount> temporaries;
    platform::SharedBuffer memory{sizeof(SharedWrite)};
    SharedWrite* shared = new (memory.data()) SharedWrite;
    std::string_view bytes;  // only while the write runs
    std::chrono::seconds deadline{};
    std::function<void(bool inPlace)> known;
};

int failWith(SharedWrite& shared, int error) noexcept {
    shared.error = error;
    return workFailed;
}

int writeInChild(void* context) noexcept {
    const auto& state = *static_cast<const WriteState*>(context);
    SharedWrite& shared = *state.shared;
    const int folder = ::open(state.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failWith(shared, errno);
    int file = -1;
    std::size_t index = 0;
    for (; index < temporaryNameCount; ++index) {
        file = AtomicWrite::openTemporaryFileIn(folder, state.temporaries[index]);
        if (file >= 0 || errno != EEXIST) break;
    }
    if (file < 0) return failWith(shared, errno);
    const char* const name = state.temporaries[index].c_str();
    const auto discard = [&](int error) noexcept {
        if (file >= 0) ::close(file);
        ::unlinkat(folder, name, 0);
        return failWith(shared, error);
    };
    struct stat made {};
    if (::fstat(file, &made) != 0) return discard(errno);
    shared.device = made.st_dev;
    shared.inode = made.st_ino;
    shared.made = static_cast<int>(index);
    // A second descriptor keeps the file's lock from the close until the move into place, so
    // that no sweep of leftovers takes it meanwhile; it goes with the child.
    ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    // Mode, write, sync, close, move: the target name never refers to a file that is
    // incomplete, unsynced or readable by others.
    if (::fchmod(file, 0600) != 0) return discard(errno);
    std::size_t written = 0;
    while (written < state.bytes.size()) {
        const ssize_t count =
            ::write(file, state.bytes.data() + written, state.bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return discard(errno);
        if (count == 0) return discard(EIO);
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(file) != 0) return discard(errno);
    const int closed = ::close(file);
    file = -1;
    if (closed != 0) return discard(errno);
    int expected = SharedWrite::working;
    if (!shared.gate.compare_exchange_strong(expected, SharedWrite::committing)) {
        ::unlinkat(folder, name, 0);
        return workGivenUp;
    }
    if (::renameat(folder, name, folder, state.targetName.c_str()) != 0) return discard(errno);
    return workDone;
}

// After a write killed at its deadline has ended: whether its file is in place, and its
// temporary file removed when it is still there (one of the names, when the write was killed
// before it knew which it made).
int lookInChild(void* context) noexcept {
    const auto& state = *static_cast<const WriteState*>(context);
    SharedWrite& shared = *state.shared;
    const int folder = ::open(state.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failWith(shared, errno);
    const int made = shared.made;
    const auto isTheWrittenFile = [&](const struct stat& status) noexcept {
        return made >= 0 && status.st_dev == shared.device && status.st_ino == shared.inode;
    };
    struct stat status {};
    if (::fstatat(folder, state.targetName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        shared.inPlace = isTheWrittenFile(status);
    } else if (errno == ENOENT) {
        shared.inPlace = false;
    } else {
        return failWith(shared, errno);
    }
    for (std::size_t index = 0; index < temporaryNameCount; ++index) {
        if (made >= 0 && index != static_cast<std::size_t>(made)) continue;
        const char* const name = state.temporaries[index].c_str();
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (made < 0 || isTheWrittenFile(status)) ::unlinkat(folder, name, 0);
    }
    return workDone;
}

// Looks after a killed write, off the caller's thread; a look the volume holds past its deadline
// is killed in turn, and the next look starts once that one has ended: the volume answered.
void lookAfterKilledWrite(std::shared_ptr<WriteState> state) {
    std::thread([state = std::move(state)]() mutable {
        const bool tell = state->shared->gate.load() == SharedWrite::committing;
        platform::PastDeadline past;
        past.ended = [state] { lookAfterKilledWrite(state); };
        state->shared->error = 0;
        platform::ChildWorkOutcome outcome;
        try {
            outcome = platform::runInChild(lookInChild, state.get(),
                                           Steady::now() + state->deadline, std::move(past));
        } catch (...) {
            return;  // no child could be made: nothing more is known
        }
        if (outcome.timedOut || outcome.status != workDone) return;
        if (tell && state->known) state->known(state->shared->inPlace);
    }).detach();
}

}  // namespace

std::string volumeDidNotAnswerText(const std::string& subject, std::chrono::seconds deadline) {
    return subject + " did not answer within " + std::to_string(deadline.count()) + " seconds.";
}

ChosenFileRead readChosenFileInto(const char* path, char* into, std::size_t limit) noexcept {
    ChosenFileRead read;
    const int file = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        read.error = errno;
        return read;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        read.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        read.error = EISDIR;
    } else if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) > limit) {
        // A regular file's size is known before reading; anything else is judged by what it
        // yields.
        read.tooLarge = true;
    } else {
        while (read.count <= limit) {
            const ssize_t count = ::read(file, into + read.count, limit + 1 - read.count);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                read.error = errno;
                break;
            }
            if (count == 0) break;
            read.count += static_cast<std::size_t>(count);
        }
        if (read.error == 0 && read.count > limit) read.tooLarge = true;
    }
    ::close(file);
    return read;
}

ChosenFileBytes readChosenFile(const std::string& path, std::size_t limit,
                               const std::string& subject, std::chrono::seconds deadline) {
    // What the child found, then the bytes.
    platform::SharedBuffer memory(sizeof(ChosenFileRead) + limit + 1);
    auto* result = new (memory.data()) ChosenFileRead;
    ReadJob job{path.c_str(), limit, result};
    const platform::ChildWorkOutcome outcome =
        platform::runInChild(readInChild, &job, Steady::now() + deadline);
    if (outcome.timedOut) throwDidNotAnswer(subject, deadline);
    // Killed by someone else, or unable to run at all.
    if (outcome.status != workDone) throw PosixError(EIO);
    if (result->error != 0) throw PosixError(result->error);
    if (result->tooLarge) return {{}, true};
    return {std::string(reinterpret_cast<const char*>(result + 1), std::min(result->count, limit)),
            false};
}

ChosenFileWritten writeChosenFile(std::string_view bytes, const std::string& targetPath,
                                  std::string_view temporaryPrefix, const std::string& subject,
                                  std::function<void(bool inPlace)> known,
                                  std::chrono::seconds deadline) {
    auto state = std::make_shared<WriteState>();
    state->folder = AtomicWrite::folderOf(targetPath);
    state->targetName = targetPath.substr(targetPath.rfind('/') + 1);
    for (std::string& name : state->temporaries) name = AtomicWrite::temporaryName(temporaryPrefix);
    state->bytes = bytes;
    state->deadline = deadline;
    state->known = std::move(known);
    SharedWrite& shared = *state->shared;

    platform::PastDeadline past;
    // A write that has not begun its move into place by now never begins it.
    past.settle = [&shared] {
        int expected = SharedWrite::working;
        shared.gate.compare_exchange_strong(expected, SharedWrite::givenUp);
    };
    past.ended = [state] { lookAfterKilledWrite(state); };
    const platform::ChildWorkOutcome outcome =
        platform::runInChild(writeInChild, state.get(), Steady::now() + deadline, std::move(past));
    state->bytes = {};
    if (outcome.timedOut) {
        if (shared.gate.load() == SharedWrite::committing) return ChosenFileWritten::notKnownYet;
        throwDidNotAnswer(subject, deadline);
    }
    if (outcome.status == workDone) return ChosenFileWritten::yes;
    if (outcome.status == workFailed) throw PosixError(shared.error);
    // Killed by someone else, or unable to run at all.
    throw PosixError(EIO);
}

}  // namespace drivlet
