#pragma once
// An answer still to come from work that runs apart from whoever asked (a child process that asks
// the disk, which a volume may keep waiting for as long as its server holds the request): the one
// who asked waits for it no longer than it chooses, looks whether it is over, and may take the
// question back without waiting for the work to end.

#include <chrono>
#include <optional>

namespace drivlet::platform {

template <typename Answer>
class PendingAnswer {
  public:
    using Clock = std::chrono::steady_clock;

    // Letting go of a question that has not ended takes it back.
    virtual ~PendingAnswer() = default;
    // The answer once it has come; waits for it until `deadline` at most (a deadline in the past
    // looks without waiting), or until the question is over or taken back (absent when no answer
    // came). Several threads may wait on one answer.
    virtual std::optional<Answer> answerBy(Clock::time_point deadline) = 0;
    // Whether the question is over: answered, or ended without an answer (its work could not
    // run, or was ended).
    virtual bool ended() = 0;
    // Takes the question back: its work is ended unless it is over, without waiting for it, and
    // whoever waits for its answer stops waiting.
    virtual void withdraw() = 0;
};

}  // namespace drivlet::platform
