#pragma once
// What the application asks of the chooser program (DrivletFileChooser), and the codec of the one
// JSON line it sends on the chooser's input. Both ends share it: the application's end
// (ui/chooser/host/qt/file_chooser.hpp) writes it, the chooser program (ui/chooser/program) reads
// it. It holds no Qt type, so that either end may change toolkits without the other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::ui {

// The window the chooser stands above: its X window (0: none), where its inside lies on the
// screen, in the screen's own pixels (the chooser centres itself on it), and how far the frame
// its window manager draws around it reaches out on each side (the chooser's own frame is
// drawn alike, and must stay on the screen too).
struct ChooserParentWindow {
    std::uint64_t window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int frameLeft = 0;
    int frameTop = 0;
    int frameRight = 0;
    int frameBottom = 0;
};

// One colour role of the application's palette, so that the chooser looks as the application
// does (light or dark): the role's name and its colours as "#aarrggbb" in the active, inactive
// and disabled states.
struct ChooserColour {
    std::string role;
    std::string active;
    std::string inactive;
    std::string disabled;
};

struct FileChooserRequest {
    enum class Kind { folder, openFile, saveFile };
    Kind kind = Kind::openFile;
    std::string title;
    // The accept button's text; the dialog's own when empty.
    std::string acceptLabel;
    // The chooser opens in the first of these that is a folder (one the user may write into,
    // for saving), else in the home folder. The chooser looks at them, never the application.
    std::vector<std::string> startFolders;
    std::vector<std::string> nameFilters;
    std::string defaultSuffix;
    std::string proposedName;
    std::optional<ChooserParentWindow> parent;
    std::vector<ChooserColour> palette;
};

// The request as one line of JSON, "\n" included.
std::string encodeFileChooserRequest(const FileChooserRequest& request);
// The request from such a line (the line break optional); none for anything else.
std::optional<FileChooserRequest> decodeFileChooserRequest(std::string_view line);

}  // namespace drivlet::ui
