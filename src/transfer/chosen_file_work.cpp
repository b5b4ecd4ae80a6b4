#include "transfer/chosen_file_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/atomic_write.hpp"
#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/child_work.hpp"
#include "transfer/chosen_file_write.hpp"
#include "transfer/late_write_follow_up.hpp"

namespace drivlet {

namespace {

using Steady = std::chrono::steady_clock;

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

int failWith(SharedWrite& shared, int error) noexcept {
    shared.error = error;
    return workFailed;
}

int writeInChild(void* context) noexcept {
    const auto& state = *static_cast<const WriteState*>(context);
    SharedWrite& shared = *state.shared;
    const int folder = ::open(state.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failWith(shared, errno);
    struct stat status {};
    if (::fstat(folder, &status) != 0) return failWith(shared, errno);
    shared.folderDevice = status.st_dev;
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
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) shared.leftBehind = true;
        return failWith(shared, error);
    };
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
    shared.gate = SharedWrite::moved;
    // The export is in place; what earlier writes left in its folder goes now (a deadline
    // passing meanwhile changes nothing of it).
    AtomicWrite::removeStaleTemporariesIn(folder, state.temporaryPrefix, state.kept);
    return workDone;
}

// Records the volume the writing child found its folder on, as the mount table names it now.
void identifyVolume(WriteState& state) {
    if (const platform::KeptMountTable::Rows rows = platform::KeptMountTable::rows())
        state.volume = volumeOfDevice(*rows, state.shared->folderDevice, state.folder);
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
                                  LateWriteTold told, std::chrono::seconds deadline,
                                  Steady::time_point from) {
    auto state = std::make_shared<WriteState>();
    state->folder = AtomicWrite::folderOf(targetPath);
    state->targetName = targetPath.substr(targetPath.rfind('/') + 1);
    state->temporaryPrefix = temporaryPrefix;
    for (std::string& name : state->temporaries) name = AtomicWrite::temporaryName(temporaryPrefix);
    state->bytes = bytes;
    state->deadline = deadline;
    state->told = std::move(told);
    state->kept = WritesInProgress::names();
    WritesInProgress::add(*state);
    SharedWrite& shared = *state->shared;

    platform::PastDeadline past;
    // A write that has not begun its move into place by now never begins it. One that has is
    // told once its volume lets it be known: on the volume its folder lies on now.
    past.settle = [&write = *state] {
        SharedWrite& shared = *write.shared;
        int expected = SharedWrite::working;
        if (shared.gate.compare_exchange_strong(expected, SharedWrite::givenUp)) return;
        if (expected == SharedWrite::committing) identifyVolume(write);
    };
    past.ended = [state] {
        followUpWrite(state, state->shared->gate.load() == SharedWrite::committing);
    };
    platform::ChildWorkOutcome outcome;
    try {
        // The mount table's keeper reads the table before the deadline may need it.
        platform::KeptMountTable::rows();
        outcome = platform::runInChild(writeInChild, state.get(), from + deadline, std::move(past));
    } catch (...) {
        WritesInProgress::remove(*state);
        throw;
    }
    state->bytes = {};
    if (outcome.timedOut) {
        const int gate = shared.gate.load();
        if (gate == SharedWrite::moved) return ChosenFileWritten::yes;
        if (gate == SharedWrite::committing) return ChosenFileWritten::notKnownYet;
        throwDidNotAnswer(subject, deadline);
    }
    if (outcome.status == workDone) {
        WritesInProgress::remove(*state);
        return ChosenFileWritten::yes;
    }
    if (outcome.status == workFailed) {
        // A volume that failed midway may keep the temporary file: it goes once the volume
        // answers there again.
        if (shared.leftBehind) {
            identifyVolume(*state);
            followUpWrite(state, false);
        } else {
            WritesInProgress::remove(*state);
        }
        throw PosixError(shared.error);
    }
    // Killed by someone else, or unable to run at all: whatever it left is taken away.
    followUpWrite(state, false);
    throw PosixError(EIO);
}

}  // namespace drivlet
