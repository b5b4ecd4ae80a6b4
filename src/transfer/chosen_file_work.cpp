#include "transfer/chosen_file_work.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/child_work.hpp"

namespace drivlet {

namespace {

// What the child tells of its failure, in memory it shares with this process.
struct ChildFailure {
    int posixCode = 0;
    char sentence[2048] = {};
};

constexpr int workDone = 0;
constexpr int workFailed = 1;

}  // namespace

std::string volumeDidNotAnswerText(const std::string& subject, std::chrono::seconds deadline) {
    return subject + " did not answer within " + std::to_string(deadline.count()) + " seconds.";
}

void runChosenFileWork(const std::function<void()>& work, const std::string& subject,
                       std::chrono::seconds deadline) {
    platform::SharedBuffer shared(sizeof(ChildFailure));
    auto* failure = new (shared.data()) ChildFailure;
    const platform::ChildWorkOutcome outcome = platform::runInChild(
        [&work, failure] {
            try {
                work();
                return workDone;
            } catch (const PosixError& error) {
                failure->posixCode = error.code();
            } catch (const std::exception& error) {
                const std::size_t length =
                    std::min(std::strlen(error.what()), sizeof failure->sentence - 1);
                std::memcpy(failure->sentence, error.what(), length);
            }
            return workFailed;
        },
        std::chrono::steady_clock::now() + deadline);
    if (outcome.timedOut) throw PondrixError::message(volumeDidNotAnswerText(subject, deadline));
    if (outcome.status == workDone) return;
    if (outcome.status == workFailed) {
        if (failure->posixCode != 0) throw PosixError(failure->posixCode);
        if (failure->sentence[0] != '\0') throw PondrixError::message(failure->sentence);
    }
    // Killed by someone else, or unable to run at all.
    throw PosixError(EIO);
}

}  // namespace drivlet
