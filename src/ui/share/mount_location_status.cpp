#include "ui/share/mount_location_status.hpp"

#include <cmath>

namespace drivlet {

namespace {

// clang-format off
constexpr std::string_view lookingCaption = "Looking at the folder…";
constexpr std::string_view lookingReason = "Wait until Drivlet has looked at this folder.";
// clang-format on

std::string deadlineText() {
    return std::to_string(static_cast<int>(std::lround(mountFolderLookDeadlineSeconds))) +
           " seconds";
}

// Said while the look at `look` has gone past its deadline and the editor wants `path`.
std::string unansweredText(const std::string& lookPath, const std::string& path) {
    if (lookPath == path) return unansweredFolderText(path);
    return "Still waiting for " + lookPath + ", which has not answered after " + deadlineText() +
           ", before looking at this folder: a volume on the way may not be responding.";
}

MountLocationStatus said(MountLocationStatus::Kind kind, std::string text) {
    return MountLocationStatus{kind, text, text};
}

}  // namespace

MountLocationStatus mountLocationStatus(const MountLocationNeed& need,
                                        const std::optional<MountFolderAnswer>& answer,
                                        const std::optional<MountFolderLook>& look) {
    using Kind = MountLocationStatus::Kind;
    if (need.refusal) return said(Kind::refused, *need.refusal);
    if (!need.folderToLookAt) return {};
    const std::string& path = *need.folderToLookAt;
    // A folder that stopped answering outweighs what it said before.
    if (look && look->overdue) return said(Kind::unanswered, unansweredText(look->path, path));
    // The last answer for this very folder stands while it is looked at again.
    if (answer && answer->path == path) {
        if (answer->knownNotAnswering)
            return said(Kind::unanswered, knownUnansweredFolderText(path));
        if (answer->notAnswering) return said(Kind::unanswered, unansweredText(path, path));
        if (answer->issue) return said(Kind::refused, *answer->issue);
        return {};
    }
    MountLocationStatus looking{Kind::looking, std::nullopt, std::string(lookingReason)};
    if (look && look->slow) looking.caption = std::string(lookingCaption);
    return looking;
}

}  // namespace drivlet
