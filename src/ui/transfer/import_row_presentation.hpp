#pragma once
// What one row of the import review shows, decided without widgets: the table's eight cells and
// the card's lines read it, so both presentations show the same state.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "transfer/import_preview.hpp"
#include "transfer/import_review.hpp"

namespace drivlet {

// The password status control beside the password field.
enum class ImportPasswordStatus { none, review, approved, entered, included, keepSaved };

struct ImportPasswordStatusTexts {
    std::string title;  // the button title, or the symbol name
    std::string help;
    std::string accessibility;
};
ImportPasswordStatusTexts passwordStatusTexts(ImportPasswordStatus status);

// The titles of the status control's buttons (the other statuses show a symbol), and every
// placeholder a registered user's password field may show, whatever its row and action: what a
// password control is made wide enough to show whole.
std::vector<std::string> passwordStatusButtonTitles();
std::vector<std::string> passwordFieldPlaceholders();

struct ImportReplacementChoice {
    Uuid id;
    std::string title;
    std::string help;  // empty for "Choose target"
};

// Said beside a share's custom volume name where the system cannot use one.
// clang-format off
inline constexpr const char* importVolumeNameUnusable = "Custom volume names are not supported on this system: this share will not mount until its custom volume name is turned off in the share editor.";
// clang-format on

struct ImportRowPresentation {
    bool included = false;
    std::string fileName;      // the file's name, also the row's identity
    std::string includeLabel;  // "Include " + the file's name

    // Name: an editable field for a New row, else the file's name.
    bool nameEditable = false;
    std::string nameText;
    std::string nameHelp;
    std::optional<std::string> finderName;
    bool unusableFolder = false;

    std::string serverShare;  // "server / share"

    std::string actionWord;  // "skip", "new" or "replace"
    bool offersReplace = false;

    // Existing share: a dash unless the row replaces.
    bool replaces = false;
    Uuid targetID;
    std::vector<ImportReplacementChoice> replacementChoices;
    std::vector<std::string> conflictNames;  // for the cards

    // Mount location: a dash for Skip; the folder field for a New row without a Mount At path.
    bool skipped = false;
    bool folderEditable = false;
    std::string folderText;
    std::string mountText;  // mountAtDestinationText
    std::string mountHelp;  // the field's "Destination: …" or the text itself

    std::string groupsSummary;
    bool groupsEnabled = false;
    bool hasDestinationOverride = false;

    // Password: a dash for Skip, "Not needed" for a guest share, else the control.
    bool passwordControl = false;
    bool guest = false;
    std::string passwordPlaceholder;
    std::string passwordHelp;
    ImportPasswordStatus passwordStatus = ImportPasswordStatus::none;
};

ImportRowPresentation presentImportRow(const ImportPreview& preview, const ImportReview& review,
                                       std::size_t index);

}  // namespace drivlet
