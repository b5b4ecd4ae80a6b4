#pragma once
// One question put to a mounted volume by a child process of its own: the bundle's small asking
// program (DrivletVolumeQuestion), or, for a program outside a bundle, a copy of this one. A
// volume whose server hangs holds that child in the kernel, never a thread of this process: the
// caller waits for the answer only as long as it chooses, and a child that has not answered when
// its question is let go is killed and reaped as soon as the kernel lets it end. The child gives
// up every descriptor it inherited before it touches the volume, so a child stuck in a volume
// holds nothing of this process (no lock, no socket).

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mounts/volume_answer.hpp"

namespace drivlet::platform {

// An answer that a volume may still give.
class PendingVolumeAnswer {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~PendingVolumeAnswer() = default;
    // The answer, 0 or the error number the volume gave, once it has come; waits for it until
    // `deadline` at most (a deadline in the past looks without waiting). Several threads may
    // wait on one answer.
    virtual std::optional<int> answerBy(Clock::time_point deadline) = 0;
};

class VolumeQuestion : public PendingVolumeAnswer {
  public:
    // Starts the child that asks: the asking program of this program's bundle, if it has one.
    // Absent when no child can be started.
    static std::shared_ptr<VolumeQuestion> ask(const std::string& path, VolumeQuestionKind kind);
    // Starts the child that asks: `program`, the asking program, or a copy of this process.
    static std::shared_ptr<VolumeQuestion> ask(const std::string& path, VolumeQuestionKind kind,
                                               const std::optional<std::string>& program);

    VolumeQuestion(const VolumeQuestion&) = delete;
    VolumeQuestion& operator=(const VolumeQuestion&) = delete;
    ~VolumeQuestion() override;

    std::optional<int> answerBy(Clock::time_point deadline) override;
    // The answer if the child has given it, without waiting.
    std::optional<int> answer();

    // The child's process ID (for tests that look at it).
    pid_t child() const { return pid_; }

  private:
    VolumeQuestion(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

    pid_t pid_;
    int pidfd_;
    std::mutex mutex_;
    bool ended_ = false;
    std::optional<int> answer_;
};

}  // namespace drivlet::platform
