#include "transfer/late_write_follow_up.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/children.hpp"

namespace drivlet {

namespace {

using Steady = std::chrono::steady_clock;

// How often the mount table is looked at while the volume is away, and how soon a look that
// could not be made is tried again.
constexpr std::chrono::seconds lookAgainAfter{1};

// The look child's exit status when it looked.
constexpr int lookDone = 0;

// Finds whether the write's temporary file is still in its folder, and removes it: the one the
// write made, or, when it was killed before it knew which it made, each of its names. Only
// system calls.
int lookInChild(void* context) noexcept {
    const auto& state = *static_cast<const WriteState*>(context);
    SharedWrite& shared = *state.shared;
    const int folder = ::open(state.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        shared.lookedFolderError = errno;
        return lookDone;
    }
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        shared.lookedFolderError = errno;
        return lookDone;
    }
    shared.lookedDevice = status.st_dev;
    const int made = shared.made;
    for (std::size_t index = 0; index < state.temporaries.size(); ++index) {
        if (made >= 0 && index != static_cast<std::size_t>(made)) continue;
        const char* const name = state.temporaries[index].c_str();
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) shared.temporaryError = errno;
            continue;
        }
        // The name holds a UUID made for this write: a file there is the one it made. (Its
        // device and inode say nothing once the volume was mounted again: a new mount may be
        // given the device number of the one before.)
        if (!S_ISREG(status.st_mode)) continue;
        shared.temporaryFound = true;
        ::unlinkat(folder, name, 0);
    }
    return lookDone;
}

class FollowUp : public std::enable_shared_from_this<FollowUp> {
  public:
    FollowUp(std::shared_ptr<WriteState> state, bool tell)
        : state_(std::move(state)), tell_(tell && state_->told) {}

    // On the reaping thread, from here on.
    void look() {
        SharedWrite& shared = *state_->shared;
        shared.lookedFolderError = 0;
        shared.lookedDevice = 0;
        shared.temporaryFound = false;
        shared.temporaryError = 0;
        const unsigned look = ++looks_;
        killedAtDeadline_ = false;
        // A change of the table from now on may bring the volume back after this look.
        rowsAtLook_ = platform::KeptMountTable::rows();
        std::optional<platform::ChildProcess> child =
            platform::startWork(lookInChild, state_.get(), -1,
                                [self = shared_from_this(), look](const platform::ChildEnd& end) {
                                    self->looked(look, end);
                                });
        if (!child) {
            later([self = shared_from_this()] { self->look(); });
            return;
        }
        // A look its volume holds is killed at its deadline, and taken again once it has ended:
        // the volume answered then.
        platform::soon(Steady::now() + state_->deadline,
                       [self = shared_from_this(), look, child = *child] {
                           if (self->looks_ != look || self->ended_ == look) return;
                           self->killedAtDeadline_ = true;
                           child.kill();
                       });
    }

  private:
    void looked(unsigned look, const platform::ChildEnd& end) {
        ended_ = look;
        if (end.exitStatus != lookDone) {
            if (killedAtDeadline_) {
                this->look();
            } else {
                later([self = shared_from_this()] { self->look(); });
            }
            return;
        }
        const SharedWrite& shared = *state_->shared;
        LookFindings findings;
        findings.folderError = shared.lookedFolderError;
        findings.temporaryFound = shared.temporaryFound;
        findings.temporaryError = shared.temporaryError;
        const platform::KeptMountTable::Rows rows = platform::KeptMountTable::rows();
        if (findings.folderError == 0) {
            findings.onTheVolume =
                state_->volume ? rows && isOnVolume(*rows, shared.lookedDevice, *state_->volume)
                               : shared.lookedDevice == shared.folderDevice;
        }
        const LookVerdict verdict = decideLook(findings);
        if (verdict.outcome != LateWrite::volumeAway) {
            if (tell_) state_->told(verdict.outcome, 0);
            WritesInProgress::remove(*state_);
            return;
        }
        if (tell_ && !toldAway_) {
            toldAway_ = true;
            state_->told(LateWrite::volumeAway, verdict.error);
        }
        // Nothing can come back that the table does not name.
        if (!state_->volume) {
            WritesInProgress::remove(*state_);
            return;
        }
        seen_ = rowsAtLook_;
        watch();
    }

    // Looks again once the mount table has changed and mounts the volume at its place.
    void watch() {
        later([self = shared_from_this()] {
            const platform::KeptMountTable::Rows rows = platform::KeptMountTable::rows();
            const bool changed = rows != self->seen_;
            self->seen_ = rows;
            if (changed && rows && isMounted(*rows, *self->state_->volume)) {
                self->look();
            } else {
                self->watch();
            }
        });
    }

    template <class F>
    static void later(F due) {
        platform::soon(Steady::now() + lookAgainAfter, std::move(due));
    }

    std::shared_ptr<WriteState> state_;
    const bool tell_;
    // The looks started and the last one ended; whether the running one was killed at its
    // deadline.
    unsigned looks_ = 0;
    unsigned ended_ = 0;
    bool killedAtDeadline_ = false;
    bool toldAway_ = false;
    // The mount table as the last look began, and as last seen while the volume was away.
    platform::KeptMountTable::Rows rowsAtLook_;
    platform::KeptMountTable::Rows seen_;
};

}  // namespace

LookVerdict decideLook(const LookFindings& findings) {
    if (findings.folderError != 0) return {LateWrite::volumeAway, findings.folderError};
    if (!findings.onTheVolume) return {LateWrite::volumeAway, 0};
    if (findings.temporaryFound) return {LateWrite::notSaved, 0};
    if (findings.temporaryError != 0) return {LateWrite::volumeAway, findings.temporaryError};
    return {LateWrite::saved, 0};
}

void followUpWrite(std::shared_ptr<WriteState> state, bool tell) {
    // Nothing of a write that moved its file into place is left to look for.
    if (state->shared->gate.load() == SharedWrite::moved) {
        WritesInProgress::remove(*state);
        return;
    }
    auto followUp = std::make_shared<FollowUp>(state, tell);
    if (!platform::soon(Steady::now(), [followUp] { followUp->look(); })) {
        // No reaping thread to be had: the next write's sweep takes what is left.
        WritesInProgress::remove(*state);
    }
}

}  // namespace drivlet
