#pragma once
// One question put to a mounted volume by a child process of its own: the bundle's small asking
// program (DrivletVolumeQuestion), looked up each time a question is put, or a copy of this
// process where there is none (a program outside a bundle, or a bundle whose asking program was
// removed while it ran). A volume whose server hangs holds that child in the kernel, never a
// thread of this process. The child gives up every descriptor it inherited before it touches the
// volume, so a child stuck in a volume holds nothing of this process (no lock, no socket).
//
// Every child is started and reaped by one thread that runs only while questions are outstanding
// and waits for the children's ends (never in a volume): no caller waits for a child to start,
// no ended child stays a zombie, and its descriptor goes with it. A question let go kills its
// child. At the exit of this process every child still outstanding is killed and reaped, so none
// outlives it (as far as the kernel lets a child that waits in a volume end).
//
// At most `maximumAskers` children live at once, whoever put their questions (the watch of the
// mount table, the share editor's looks, a probe with a deadline) and whether or not their
// questions were let go: a child counts until it is reaped, and a child the kernel keeps in a
// volume past its kill keeps its place. Questions put meanwhile wait for a place, in order; a
// question let go before its child started never starts one. So children and their descriptors
// stay bounded whatever the volumes do.
//
// The outstanding questions are one registry: an unmount takes back every question at or below
// the volume's folder first (withdrawAt), so that only another program's use of the volume holds
// it busy.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/mounts/volume_answer.hpp"

namespace drivlet::platform {

// An answer that a volume may still give.
class PendingVolumeAnswer {
  public:
    using Clock = std::chrono::steady_clock;

    // Letting go of a question that has not ended kills its child.
    virtual ~PendingVolumeAnswer() = default;
    // The answer, 0 or the error number the volume gave, once it has come; waits for it until
    // `deadline` at most (a deadline in the past looks without waiting), or until the question
    // is taken back. Several threads may wait on one answer.
    virtual std::optional<int> answerBy(Clock::time_point deadline) = 0;
    // Whether the question has ended: answered, or its child ended without an answer (killed,
    // or unable to ask).
    virtual bool ended() = 0;
    // Takes the question away: kills its child unless it has ended, and waits until the child
    // is reaped, `deadline` at most. Nothing of it is inside the volume afterwards unless the
    // kernel keeps the child there past the deadline.
    virtual void withdraw(Clock::time_point deadline) = 0;
};

class VolumeQuestion : public PendingVolumeAnswer {
  public:
    // Puts the question: the reaper starts the child that asks (the caller never waits for a
    // child to start), the asking program of this program's bundle if it has one then, else a
    // copy of this process. A child that cannot be started ends the question without an answer.
    // Absent when no question can be put at all.
    static std::shared_ptr<VolumeQuestion> ask(const std::string& path, VolumeQuestionKind kind);
    // The same, asked by `program`, or by a copy of this process.
    static std::shared_ptr<VolumeQuestion> ask(const std::string& path, VolumeQuestionKind kind,
                                               const std::optional<std::string>& program);

    VolumeQuestion(const VolumeQuestion&) = delete;
    VolumeQuestion& operator=(const VolumeQuestion&) = delete;
    ~VolumeQuestion() override;

    std::optional<int> answerBy(Clock::time_point deadline) override;
    bool ended() override;
    void withdraw(Clock::time_point deadline) override;

    // The child's process ID once it is started, -1 when it could not be (for tests that look
    // at it).
    pid_t child();
    // What the child reported besides its answer, for a kind that reports back, once it has
    // answered.
    std::optional<VolumeQuestionReport> report();

    // The most children alive at once.
    static constexpr std::size_t maximumAskers = 8;
    // Takes back every outstanding question whose path is `folder` or lies below it: their
    // children are killed (the ones not started yet never start) and waited for until they are
    // reaped, `deadline` at most. True when none of them is left.
    static bool withdrawAt(const std::string& folder, Clock::time_point deadline);
    // The children alive now: started and not yet reaped (for tests and bounds).
    static std::size_t askersAlive();

    // The state the reaper shares with the question (defined with the reaper).
    struct Outcome;

  private:
    friend class VolumeQuestionGroup;
    explicit VolumeQuestion(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

    std::shared_ptr<Outcome> outcome_;
};

// Questions put together and taken back together: one of the share editor's looks at a folder.
// Closing the group kills the children of its questions without waiting (the reaper reaps them),
// and no question is put in it any more.
class VolumeQuestionGroup {
  public:
    VolumeQuestionGroup() = default;
    VolumeQuestionGroup(const VolumeQuestionGroup&) = delete;
    VolumeQuestionGroup& operator=(const VolumeQuestionGroup&) = delete;
    // Closes the group.
    ~VolumeQuestionGroup();

    // Puts a question in the group, as VolumeQuestion::ask does; absent once the group is closed.
    std::shared_ptr<VolumeQuestion> ask(const std::string& path, VolumeQuestionKind kind);
    // Takes back every question of the group, and refuses any later one.
    void close();

  private:
    bool closed_ = false;  // under the registry's lock
};

}  // namespace drivlet::platform
