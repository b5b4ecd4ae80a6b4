#pragma once
// The work on a file the user chose (the import's read, the export's write) runs in a child
// process of its own (platform/processes/child_work.hpp): the file may lie on a volume whose
// server stops answering, which would otherwise hold a thread of the application for as long as
// the server keeps silent, and with it the application's end. The caller waits off the main
// thread, until the work is done or its deadline has passed; a child still at work then is
// killed, whatever it was doing.
//
// The child is a fork of the threaded application: it runs only system calls on what was made
// before the fork (the names, the bytes, the memory it reports through), so that no lock another
// thread held at the fork can hold it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace drivlet {

// How long the work on a chosen file may take: far longer than reading or writing the few
// megabytes of an export on any volume that answers.
inline constexpr std::chrono::seconds chosenFileDeadline{10};

// The sentence of work that went past its deadline: `subject` ("Its volume") " did not answer
// within 10 seconds."
std::string volumeDidNotAnswerText(const std::string& subject, std::chrono::seconds deadline);

// What one read of a chosen file found.
struct ChosenFileRead {
    int error = 0;          // errno of the failed step, or 0
    std::size_t count = 0;  // the bytes read
    bool tooLarge = false;  // it holds more than the limit
};

// Reads the file at `path` into `into` (room for `limit` + 1 bytes), with a bound that holds
// whatever the file is: opened once, without blocking (a FIFO with a writer but no data yet reads
// as EAGAIN, never as a wait), a directory refused (EISDIR), a regular file larger than `limit`
// found too large by its size, anything else by reading at most one byte past the limit. Only
// system calls: it runs in a forked child as well as in place.
ChosenFileRead readChosenFileInto(const char* path, char* into, std::size_t limit) noexcept;

// The same read in a child until `deadline` from now: the bytes (at most `limit`; `tooLarge`
// says when there were more). Throws PosixError for a failed step and, past the deadline,
// PondrixError volumeDidNotAnswerText(subject, deadline).
struct ChosenFileBytes {
    std::string bytes;
    bool tooLarge = false;
};
ChosenFileBytes readChosenFile(const std::string& path, std::size_t limit,
                               const std::string& subject,
                               std::chrono::seconds deadline = chosenFileDeadline);

// How a write of a chosen file ended, when it did not fail.
enum class ChosenFileWritten {
    // The file is in place.
    yes,
    // The deadline passed while the file was being moved into place, which the volume holds:
    // only the volume knows whether it took effect. The write's `told` says once it is known.
    notKnownYet,
};

// What became of a write whose move into place was under way at its deadline.
enum class LateWrite {
    // The file it wrote was moved into place (whatever stands at the name since).
    saved,
    // It was not: its temporary file was still there, and is removed.
    notSaved,
    // The volume went before it answered (its connection cut, unmounted, another volume at its
    // place): nothing can be known while it is away. Told once; saved or notSaved follows should
    // the same volume be mounted at its place again.
    volumeAway,
};

// Told on the children's reaping thread, so it must not wait: the outcome and, for volumeAway,
// the errno the folder gave (0: the folder is no longer on that volume).
using LateWriteTold = std::function<void(LateWrite outcome, int error)>;

// Replaces the file at `targetPath` with exactly `bytes`, as AtomicWrite::replaceFile does
// (mode 0600, through a temporary sibling named `temporaryPrefix` + a fresh UUID + ".tmp",
// written, synced and moved into place), in a child until `deadline` from `from` (the moment the
// user's request began: the caller's own work before the write counts against it); once the
// file is in place, the child removes what earlier writes of this prefix left in the folder
// (AtomicWrite::removeStaleTemporaries, passing by this process's writes in progress). Throws
// PosixError for a failed step, and, when the deadline passes before the move into place began,
// PondrixError volumeDidNotAnswerText(subject, deadline): the file never moves into place then.
// When the move was under way at the deadline, answers notKnownYet, and `told` says what became
// of it once the volume lets it be known. A temporary file that a killed child, or a volume that
// failed midway, left is removed once the volume answers at the folder's place (while this
// process runs; a later write's sweep takes what is left).
ChosenFileWritten writeChosenFile(
    std::string_view bytes, const std::string& targetPath, std::string_view temporaryPrefix,
    const std::string& subject, LateWriteTold told,
    std::chrono::seconds deadline = chosenFileDeadline,
    std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now());

}  // namespace drivlet
