/*
 * Asks whether a folder can be reached without letting a silent volume hold the caller for good. A
 * look wraps one platform::DiskQuestion and turns its state into a FolderLookAnswer: a recorded
 * walk, a volume known not to answer, or nothing yet. lookWithin starts a look, waits while its
 * current request is within the allowance, and withdraws it when time runs out. The text functions
 * then word the two kinds of silence for the user.
 */
#include "library/folder_looks.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <utility>

#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/kept_mount_table.hpp"

namespace drivlet {

namespace {

// Only the first report.steps entries of the report's step array are copied, in the order of the
// walk.
FolderWalk walkOf(const platform::DiskWalkReport& report) {
    FolderWalk walk;
    for (std::uint32_t index = 0; index < report.steps; ++index)
        walk.steps.push_back(
            {report.step[index].error, report.step[index].mode, report.step[index].owner});
    // A negative entriesError is not copied, so the walk keeps its own initial value; zero and
    // above are taken over.
    if (report.entriesError >= 0) walk.entriesError = report.entriesError;
    walk.hasEntries = report.hasEntries != 0;
    return walk;
}

// A look may hold no question at all; it then counts as ended and answers at once as unasked.
class LiveFolderLook final : public FolderLook {
  public:
    explicit LiveFolderLook(std::shared_ptr<platform::DiskQuestion> question)
        : question_(std::move(question)) {}

    // The order matters: a finished answer wins over a volume known to be silent, and that wins
    // over a question that merely ended. None means that no answer came by the deadline, or that
    // the look was withdrawn.
    std::optional<FolderLookAnswer> answerBy(Clock::time_point deadline) override {
        if (!question_) return unasked();
        const std::optional<int> answer = question_->answerBy(deadline);
        if (answer) {
            // Only an answer of 0 with a report carries a walk; any other answer counts as
            // unasked.
            if (const auto report = question_->walk(); *answer == 0 && report)
                return FolderLookAnswer{FolderLookAnswer::Kind::walked, walkOf(*report)};
            return unasked();
        }
        if (question_->notAnswering())
            return FolderLookAnswer{FolderLookAnswer::Kind::knownNotAnswering, {}};
        // Ended without an answer, and not taken back: nothing could ask.
        if (question_->ended() && !withdrawn_) return unasked();
        return std::nullopt;
    }

    bool ended() override { return !question_ || question_->ended(); }

    Clock::time_point waitingSince() override {
        return question_ ? question_->waitingSince() : FolderLook::waitingSince();
    }

    void withdraw() override {
        withdrawn_ = true;
        if (question_) question_->withdraw();
    }

  private:
    // Stands in for a walk that never took place: a single step failing with ECANCELED, so that
    // code reading the steps meets an error rather than an empty walk.
    static FolderLookAnswer unasked() {
        FolderLookAnswer answer;
        answer.walk.steps.push_back({ECANCELED, 0, 0});
        return answer;
    }

    std::shared_ptr<platform::DiskQuestion> question_;
    // Atomic so that withdraw can be called on one thread while another is in answerBy.
    std::atomic<bool> withdrawn_{false};
};

class LiveFolderLooks final : public FolderLooks {
  public:
    explicit LiveFolderLooks(std::optional<std::string> askingProgram)
        : askingProgram_(std::move(askingProgram)) {}

    std::shared_ptr<FolderLook> lookAt(const std::string& path) override {
        // No read of the mount table on the thread that looks, the main thread among them.
        return std::make_shared<LiveFolderLook>(
            platform::DiskQuestion::walkTo(path, askingProgram_));
    }

    // Leans towards waiting: without a mount table the answer is true, and it is false only when
    // fresh rows show nothing but local volumes on the way.
    bool mayWaitAt(const std::string& path) override {
        // Decides whether the caller reads the path itself: never on a table that may miss a
        // volume mounted a moment ago.
        const platform::KeptMountTable::Rows rows = platform::KeptMountTable::freshRows();
        return !rows || !platform::onlyLocalVolumesOnTheWay(*rows, path);
    }

  private:
    std::optional<std::string> askingProgram_;
};

}  // namespace

std::string unansweredFolderText(const std::string& path) {
    return "No answer from " + path + " after " +
           std::to_string(static_cast<int>(std::lround(folderLookDeadlineSeconds))) +
           " seconds: a volume on the way may not be responding. Choose another folder, or wait "
           "until it answers.";
}

std::string knownUnansweredFolderText(const std::string& path) {
    return "No answer from " + path +
           ": a volume on the way has left a request waiting for more than " +
           std::to_string(static_cast<int>(std::lround(folderLookDeadlineSeconds))) +
           " seconds and is not responding. Choose another folder, or wait until it answers.";
}

std::string unansweredFolderText(const std::string& path, FolderLookAnswer::Kind kind) {
    return kind == FolderLookAnswer::Kind::knownNotAnswering ? knownUnansweredFolderText(path)
                                                             : unansweredFolderText(path);
}

// The allowance runs from the start of the current request, not from this call. Were it 5 seconds,
// a request begun at 0 would be awaited until 5; if the look had moved to another request at 3,
// the wait would go on until 8.
FolderLookAnswer lookWithin(FolderLooks& looks, const std::string& path) {
    using Clock = FolderLook::Clock;
    const std::shared_ptr<FolderLook> look = looks.lookAt(path);
    const auto allowed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(folderLookDeadlineSeconds));
    // Each wait ends at the deadline of the request waited for now; a look that has moved on to
    // another request meanwhile is waited for again.
    for (Clock::time_point deadline = look->waitingSince() + allowed;;) {
        if (std::optional<FolderLookAnswer> answer = look->answerBy(deadline)) return *answer;
        const Clock::time_point next = look->waitingSince() + allowed;
        // Gives up when the look is still on the same request, when the newer request has used up
        // its time too, or when the look has ended. Since deadline must grow on each round, the
        // loop cannot spin on one request.
        if (next <= deadline || next <= Clock::now() || look->ended()) break;
        deadline = next;
    }
    look->withdraw();
    return FolderLookAnswer{FolderLookAnswer::Kind::notAnswering, {}};
}

std::shared_ptr<FolderLooks> FolderLooks::live(std::optional<std::string> askingProgram) {
    return std::make_shared<LiveFolderLooks>(std::move(askingProgram));
}

}  // namespace drivlet
