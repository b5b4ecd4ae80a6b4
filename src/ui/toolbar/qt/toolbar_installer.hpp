#pragma once
// Places the toolbar's parts in the main window: the four toolbar entries, the library's empty
// state (inside the share table's empty view, when the table is installed) and the detail
// column's bottom bar.

#include <functional>

#include "ui/toolbar/import_picker.hpp"

namespace drivlet::ui {

class BottomBarView;
class LibraryEmptyStateView;
class MainToolbarView;
class MainWindowView;

// The parts placed, all owned by the window.
struct ToolbarParts {
    MainToolbarView* toolbar = nullptr;
    LibraryEmptyStateView* emptyState = nullptr;
    BottomBarView* bottomBar = nullptr;
};

// `openSettings` opens the settings window; `chooseFile` answers the import picker, the modal
// file dialog over the window when empty.
ToolbarParts installToolbar(MainWindowView& window, std::function<void()> openSettings,
                            ImportFileChooser chooseFile = {});

}  // namespace drivlet::ui
