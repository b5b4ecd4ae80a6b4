#pragma once
// The seam between the share editor and the system's folder chooser: the editor says where to
// start and what to ask; the chooser answers with a folder's path, or none when the user
// cancelled. The live chooser is a Qt dialog; tests answer with a script.

#include <optional>
#include <string>

namespace drivlet {

class ShareEditorFolderChooser {
  public:
    struct Request {
        // The folder the chooser opens in; its own choice when absent.
        std::optional<std::string> startFolder;
        std::string confirmLabel;
        std::string message;
    };

    virtual ~ShareEditorFolderChooser() = default;

    // Blocks while the user chooses (a modal chooser). The path of the chosen folder, exactly
    // as the file system names it; none when cancelled.
    virtual std::optional<std::string> chooseFolder(const Request& request) = 0;
};

}  // namespace drivlet
