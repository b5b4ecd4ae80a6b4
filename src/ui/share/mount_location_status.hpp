#pragma once
// What the share editor says of its custom mount location without waiting on the disk. The text
// of the path alone decides a refusal at once; the folder itself is told by a look that runs off
// the main thread (ShareEditor). Until the look has answered, the editor says that it is looking,
// or, past the deadline, that the folder has not answered; it never takes an unchecked folder as
// usable.

#include <optional>
#include <string>

#include "library/folder_looks.hpp"

namespace drivlet {

// How long a look may take before the editor says that it is looking (a look at a local folder
// ends long before, and the caption would only flicker), and before it says that no answer came.
inline constexpr double mountFolderLookPatienceSeconds = 0.25;
inline constexpr double mountFolderLookDeadlineSeconds = folderLookDeadlineSeconds;
// How long typing of the path pauses before its folder is looked at.
inline constexpr double mountFolderLookPauseSeconds = 0.3;

// What the custom location needs, as far as its text tells: a sentence saying what to mend, or
// the folder whose state on the disk decides. Neither: nothing to check (the default location,
// or the saved share's own path, which the mount checks when it runs).
struct MountLocationNeed {
    std::optional<std::string> refusal;
    std::optional<std::string> folderToLookAt;
};

// The disk's last answer for a folder: why it cannot take the volume, or none; or that a volume
// on its way does not answer (said as a look past its deadline).
struct MountFolderAnswer {
    std::string path;
    std::optional<std::string> issue;
    bool notAnswering = false;
    // Said at once, with nothing asked: a volume on the way is known not to answer.
    bool knownNotAnswering = false;
};

// The look that has not answered yet.
struct MountFolderLook {
    std::string path;
    bool slow = false;     // past the patience
    bool overdue = false;  // past the deadline
};

struct MountLocationStatus {
    enum class Kind {
        usable,      // nothing keeps the location from being saved
        refused,     // the path's form or the folder on the disk; red
        looking,     // a look is under way; secondary
        unanswered,  // the look is past its deadline; red
    };
    Kind kind = Kind::usable;
    // Under the path field; none while a look has only just begun.
    std::optional<std::string> caption;
    // Why Save waits, for every kind but usable.
    std::optional<std::string> reason;
};

MountLocationStatus mountLocationStatus(const MountLocationNeed& need,
                                        const std::optional<MountFolderAnswer>& answer,
                                        const std::optional<MountFolderLook>& look);

}  // namespace drivlet
