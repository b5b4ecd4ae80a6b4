#pragma once
// The application's answers to a chooser that asks whether volumes answer (the chooser keeps each
// out of its own view until then; ui/chooser/program/volume_masks.hpp). Each question goes
// through the disk's questions, counted per volume with every other question of the application
// and answered at once for a volume known not to answer, and is taken back once it has not
// answered within a folder question's time: the chooser never waits in a volume, and the
// application never waits for one either. One thread waits for the answers, on nothing but the
// questions, and hands each on as it comes.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mounts/disk_questions.hpp"
#include "ui/chooser/wire/volume_answer.hpp"

namespace drivlet::ui {

class ChooserVolumeQuestions {
  public:
    // `answered` is called on the waiting thread, once for each question, in the order asked.
    explicit ChooserVolumeQuestions(std::function<void(const ChooserVolumeAnswer&)> answered);
    // Takes back every question that has not answered, and waits for nothing else.
    ~ChooserVolumeQuestions();
    ChooserVolumeQuestions(const ChooserVolumeQuestions&) = delete;
    ChooserVolumeQuestions& operator=(const ChooserVolumeQuestions&) = delete;

    // Asks whether the volume mounted at `mountPoint` answers. A folder that is no mount point
    // of the mount table (any more) is said not to answer: the chooser keeps it covered.
    void ask(const std::string& mountPoint);

  private:
    struct Question {
        std::string mountPoint;
        std::shared_ptr<platform::DiskQuestion> question;
        platform::DiskQuestion::Clock::time_point deadline;
    };

    void wait();

    const std::function<void(const ChooserVolumeAnswer&)> answered_;
    std::mutex mutex_;
    std::condition_variable asked_;
    std::deque<Question> questions_;
    std::shared_ptr<platform::DiskQuestion> waitingFor_;
    bool ending_ = false;
    std::thread waiter_;
};

}  // namespace drivlet::ui
