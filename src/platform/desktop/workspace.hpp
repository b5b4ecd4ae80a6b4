#pragma once
// Shows a folder to the user in the desktop's file manager: the file URL of an existing folder
// is handed to the default application for folders, as the desktop registers it.
//
// The folder may lie on a volume whose server holds every request. Whether it is an existing
// folder is asked by a child process (DiskQuestion), within the deadline of a question about a
// folder; the folder is handed over by its type alone ("inode/directory"), never by asking the
// file what it is, so that the application that shows it, a process of its own, is the only one
// that may wait in the volume. openFolder waits for the child's answer: call it off the main
// thread.

#include <optional>
#include <string>

namespace drivlet::platform {

// Why a folder was not shown.
struct FolderOpeningFailure {
    enum class Kind {
        notAFolder,     // the path names no existing folder (a volume that went away)
        notAnswering,   // its volume did not answer within the deadline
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
    // None when the folder was handed over; else why not. May wait (off the main thread).
    virtual std::optional<FolderOpeningFailure> openFolder(const std::string& path) = 0;
};

// Through GIO's default application for folders (the XDG MIME associations of inode/directory).
class DesktopWorkspace final : public Workspace {
  public:
    std::optional<FolderOpeningFailure> openFolder(const std::string& path) override;
};

// Hands `path` (absolute) to the desktop's default application for folders, by its type alone:
// nothing of this process touches the folder. None when the application was started.
std::optional<FolderOpeningFailure> handFolderToFileManager(const std::string& path);

}  // namespace drivlet::platform
