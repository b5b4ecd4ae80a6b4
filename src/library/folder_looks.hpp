#pragma once
// A look at a folder on the disk: one child process walks the whole path to it (FolderWalk),
// whatever its depth, and counts against the volume it waits in, so that a volume that does not
// answer holds that child alone and no look at another folder waits behind it. A look whose path
// leads through a volume that is already known not to answer (a request there has waited longer
// than a look's deadline) is answered so at once, without a child, in words of its own. Letting go
// of a look, or taking it back, kills its child without waiting for it.
//
// Whoever must have an answer before it goes on (the mount's own checks of its folder) looks with
// a deadline on each request (lookWithin): a look one of whose requests waits past it is taken
// back and said in the same words as the share editor's look that ran out of time. A volume that
// answers each request in time is waited for, however many requests the look needs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "library/folder_walk.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "platform/system/pending_answer.hpp"

namespace drivlet {

// How long a look at a folder may take before it counts as not answering.
inline constexpr double folderLookDeadlineSeconds = platform::folderQuestionSeconds;

// What is said of `path` when a look at it did not answer within the deadline.
std::string unansweredFolderText(const std::string& path);
// What is said of `path` at once, without a look, when a volume on its way is known not to
// answer.
std::string knownUnansweredFolderText(const std::string& path);

struct FolderLookAnswer {
    enum class Kind {
        walked,             // the walk came back
        notAnswering,       // the look ran out of time
        knownNotAnswering,  // a volume on the way is known not to answer: nothing was asked
    };
    Kind kind = Kind::walked;
    FolderWalk walk;
};

// A look under way. A look that no child could make comes back as a walk whose first folder could
// not be inspected (ECANCELED). Taking it back kills its child.
class FolderLook : public platform::PendingAnswer<FolderLookAnswer> {
  public:
    // When the request the look waits for now began; its deadline runs from there. A look that
    // cannot tell its requests apart waits for one request, made when it was.
    virtual Clock::time_point waitingSince() { return made_; }

  private:
    Clock::time_point made_ = Clock::now();
};

class FolderLooks {
  public:
    virtual ~FolderLooks() = default;
    // Starts a look at `path`, an absolute path without "." or ".." components.
    virtual std::shared_ptr<FolderLook> lookAt(const std::string& path) = 0;
    // Whether a look at `path` may wait for a server; when it may not (only local disk or memory
    // volumes on the way), a caller that waits for the answer anyway may read the path itself.
    virtual bool mayWaitAt(const std::string& path) {
        (void)path;
        return true;
    }

    // Looks by a child process of the bundle's asking program (or of `askingProgram`, when
    // given), each counted against the volume the mount table says the path lies on.
    static std::shared_ptr<FolderLooks> live(
        std::optional<std::string> askingProgram = std::nullopt);
};

// Looks at `path` and waits for the answer while no request of the look waits past the deadline:
// the walk, knownNotAnswering when a volume on the way is known not to answer, or notAnswering
// when one of its requests got no answer in time (the look is then taken back, so that nothing of
// this process but its child stays in that volume).
FolderLookAnswer lookWithin(FolderLooks& looks, const std::string& path);

// What is said of `path` when a look at it did not walk: one of the two sentences above.
std::string unansweredFolderText(const std::string& path, FolderLookAnswer::Kind kind);

}  // namespace drivlet
