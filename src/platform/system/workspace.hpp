#pragma once
// Shows a folder to the user in the desktop's file manager: the file URL of an existing folder
// is handed to the default handler of folders, as the desktop registers it.

#include <optional>
#include <string>

namespace drivlet::platform {

class Workspace {
  public:
    virtual ~Workspace() = default;
    // None when the folder was handed over; else why not, for the log.
    virtual std::optional<std::string> openFolder(const std::string& path) = 0;
};

// Through GIO's default-handler lookup (the XDG MIME associations of inode/directory).
class DesktopWorkspace final : public Workspace {
  public:
    std::optional<std::string> openFolder(const std::string& path) override;
};

}  // namespace drivlet::platform
