/*
 * Puts each question to the disk on the caller's thread, then queues it for one waiter thread that
 * collects the answers in order. The mutex guards the queue, the question being waited for and the
 * ending flag. It is released during the wait and the callback, so neither holds up ask.
 */
#include "ui/chooser/host/chooser_volume_questions.hpp"

#include <chrono>

#include "platform/mounts/kept_mount_table.hpp"

namespace drivlet::ui {

using platform::DiskQuestion;

// The thread starts here and uses the other members at once, so waiter_ must stay the last one
// declared.
ChooserVolumeQuestions::ChooserVolumeQuestions(
    std::function<void(const ChooserVolumeAnswer&)> answered)
    : answered_(std::move(answered)), waiter_([this] { wait(); }) {}

ChooserVolumeQuestions::~ChooserVolumeQuestions() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        for (Question& question : questions_)
            if (question.question) question.question->withdraw();
        // This question has already left the queue, so the loop above misses it.
        if (waitingFor_) waitingFor_->withdraw();
    }
    asked_.notify_all();
    waiter_.join();
}

void ChooserVolumeQuestions::ask(const std::string& mountPoint) {
    // The deadline runs from the asking, not from the waiter's turn: two silent volumes asked
    // together take one question's time, not two.
    Question question{mountPoint, nullptr,
                      DiskQuestion::Clock::now() +
                          std::chrono::duration_cast<DiskQuestion::Clock::duration>(
                              std::chrono::duration<double>(platform::folderQuestionSeconds))};
    if (const platform::KeptMountTable::Rows rows = platform::KeptMountTable::rows()) {
        const platform::AskedVolume volume = platform::volumeOf(*rows, mountPoint);
        if (volume.mountPoint == mountPoint)
            question.question = DiskQuestion::whetherVolumeLives(volume);
    }
    {
        const std::lock_guard lock(mutex_);
        questions_.push_back(std::move(question));
    }
    asked_.notify_all();
}

void ChooserVolumeQuestions::wait() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [this] { return ending_ || !questions_.empty(); });
        if (ending_) return;
        Question next = std::move(questions_.front());
        questions_.pop_front();
        waitingFor_ = next.question;
        lock.unlock();
        // Asked in parallel with the others, waited for one after another: each by its deadline.
        bool answers = false;
        if (next.question) {
            answers = next.question->answerBy(next.deadline).has_value();
            if (!answers) next.question->withdraw();
        }
        lock.lock();
        waitingFor_.reset();
        // A question cut short by the destructor must not be reported as a volume that does not
        // answer.
        if (ending_) return;
        lock.unlock();
        answered_({next.mountPoint, answers});
        lock.lock();
    }
}

}  // namespace drivlet::ui
