#include "transfer/chosen_file_work.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/child_work.hpp"

namespace drivlet {

namespace {

// What the child and this process share: whether the work's last step may be taken (asked by
// the child, settled once by whichever side comes first), and the child's failure.
struct SharedWithChild {
    enum : int { working, committing, givenUp };
    std::atomic<int> gate{working};
    int posixCode = 0;
    char sentence[2048] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the gate is shared between processes");

constexpr int workDone = 0;
constexpr int workFailed = 1;

// Runs the work in a child and turns its outcome into this process's: nothing, or what it threw.
void runShared(const std::function<void(SharedWithChild&)>& work, const std::string& subject,
               std::chrono::seconds deadline, bool undoesItself) {
    platform::SharedBuffer memory(sizeof(SharedWithChild));
    auto* shared = new (memory.data()) SharedWithChild;
    platform::PastDeadline past;
    past.kill = !undoesItself;
    if (undoesItself) {
        past.giveUp = [shared] {
            int expected = SharedWithChild::working;
            return shared->gate.compare_exchange_strong(expected, SharedWithChild::givenUp);
        };
    }
    const platform::ChildWorkOutcome outcome = platform::runInChild(
        [&work, shared] {
            try {
                work(*shared);
                return workDone;
            } catch (const PosixError& error) {
                shared->posixCode = error.code();
            } catch (const std::exception& error) {
                const std::size_t length =
                    std::min(std::strlen(error.what()), sizeof shared->sentence - 1);
                std::memcpy(shared->sentence, error.what(), length);
            }
            return workFailed;
        },
        std::chrono::steady_clock::now() + deadline, past);
    if (outcome.timedOut) throw PondrixError::message(volumeDidNotAnswerText(subject, deadline));
    if (outcome.status == workDone) return;
    if (outcome.status == workFailed) {
        if (shared->posixCode != 0) throw PosixError(shared->posixCode);
        if (shared->sentence[0] != '\0') throw PondrixError::message(shared->sentence);
    }
    // Killed by someone else, or unable to run at all.
    throw PosixError(EIO);
}

}  // namespace

std::string volumeDidNotAnswerText(const std::string& subject, std::chrono::seconds deadline) {
    return subject + " did not answer within " + std::to_string(deadline.count()) + " seconds.";
}

void runChosenFileWork(const std::function<void()>& work, const std::string& subject,
                       std::chrono::seconds deadline) {
    runShared([&work](SharedWithChild&) { work(); }, subject, deadline, false);
}

void runChosenFileCommit(const std::function<void(const std::function<bool()>& mayCommit)>& work,
                         const std::string& subject, std::chrono::seconds deadline) {
    runShared(
        [&work](SharedWithChild& shared) {
            work([&shared] {
                int expected = SharedWithChild::working;
                return shared.gate.compare_exchange_strong(expected, SharedWithChild::committing);
            });
        },
        subject, deadline, true);
}

}  // namespace drivlet
