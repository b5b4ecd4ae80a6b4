#pragma once
// What the main window's toolbar entries show: the bulk mount button's title, help and enabling,
// the appearance menu's two inline pickers with their check marks and the menu's help, and the
// more-actions menu's items. Computed from the window's state and the model whenever the window
// redraws; the view only draws it.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/main_model_input.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/main_view_values.hpp"

namespace drivlet::ui {

// One option of an inline picker: it stores `value` and carries the check mark while the setting
// holds exactly that text.
struct PickerOption {
    std::string title;
    // Empty for text-only options. The toolbar menu here draws check marks instead of symbols.
    std::string symbol;
    std::string value;
    bool checked = false;
    friend bool operator==(const PickerOption&, const PickerOption&) = default;
};

struct InlinePicker {
    std::string title;
    std::vector<PickerOption> options;
    friend bool operator==(const InlinePicker&, const InlinePicker&) = default;
};

enum class MoreAction { addGroup, exportLibrary, importLibrary, refreshMountStatus, openSettings };

struct MoreActionsItem {
    MoreAction action;
    std::string title;
    std::string symbol;
    bool enabled = true;
    // A divider stands between this item and the one before it.
    bool dividerBefore = false;
    friend bool operator==(const MoreActionsItem&, const MoreActionsItem&) = default;
};

// Each word (a run between white space or line breaks) with its first character upper case and
// the rest lower case: "system" -> "System", "HIGH contrast" -> "High Contrast".
std::string capitalizedWords(std::string_view text);

// "Mount every share in this group (Ctrl+Shift+M)" exactly when the title is "Mount Group".
std::string bulkMountHelp(std::string_view title);
// "Appearance: " followed by the stored appearance, capitalised.
std::string appearanceHelp(std::string_view storedAppearance);

// The "Appearance" picker (System, Light, Dark) and the "Row Spacing" picker (Automatic,
// Compact, Comfortable) for the stored texts; a stored text that is none of the options checks
// nothing.
InlinePicker appearancePicker(std::string_view storedAppearance);
InlinePicker rowSpacingPicker(std::string_view storedRowDensity);

// "Import…" is offered only while no operation or barrier holds a library share.
std::vector<MoreActionsItem> moreActionsItems(const std::set<std::string>& activeIdentities);

struct ToolbarContent {
    static constexpr std::string_view addShareTitle = "Add Share";
    static constexpr std::string_view appearanceTitle = "Appearance";
    static constexpr std::string_view moreTitle = "More";
    static constexpr std::string_view moreHelp = "More actions";

    std::string bulkMountTitle;
    std::string bulkMountHelp;
    bool bulkMountEnabled = false;
    std::string appearanceHelp;
    InlinePicker appearance;
    InlinePicker rowSpacing;
    std::vector<MoreActionsItem> moreActions;

    static ToolbarContent make(const MainViewState& state, const MainModelInput& model,
                               const BulkMountAction& bulkMount);
    friend bool operator==(const ToolbarContent&, const ToolbarContent&) = default;
};

}  // namespace drivlet::ui
