#pragma once
// Shows a folder to the user in the desktop's file manager: the file URL of an existing folder
// is handed to the default handler of folders, as the desktop registers it.

#include <optional>
#include <string>

namespace drivlet::platform {

// Why a folder was not shown.
struct FolderOpeningFailure {
    enum class Kind {
        notAFolder,     // the path names no existing folder (a volume that went away)
        noApplication,  // the desktop has no application that opens folders
        launchFailed,   // the application could not be started
    };
    Kind kind;
    std::string detail;  // the system's own words, for the log

    friend bool operator==(const FolderOpeningFailure&, const FolderOpeningFailure&) = default;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // None when the folder was handed over; else why not.
    virtual std::optional<FolderOpeningFailure> openFolder(const std::string& path) = 0;
};

// Through GIO's default-handler lookup (the XDG MIME associations of inode/directory).
class DesktopWorkspace final : public Workspace {
  public:
    std::optional<FolderOpeningFailure> openFolder(const std::string& path) override;
};

}  // namespace drivlet::platform
