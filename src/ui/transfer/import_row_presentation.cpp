/*
 * Turns one row of an import preview into plain strings and flags for a view to show.
 * presentImportRow() reads the row's action and its share from the file, asks the ImportReview
 * whatever depends on the whole preview, and fills one ImportRowPresentation from top to bottom,
 * later fields building on earlier ones such as nameEditable and skipped. The other functions
 * supply password status texts and the strings a password control is measured by; no state is kept
 * between calls.
 */
#include "ui/transfer/import_row_presentation.hpp"

#include "base/secret_string.hpp"
#include "transfer/import_row.hpp"

namespace drivlet {

// The none status leaves the switch and gets three empty strings. Without a default label, a
// compiler can warn when a new status has no case here.
ImportPasswordStatusTexts passwordStatusTexts(ImportPasswordStatus status) {
    switch (status) {
        case ImportPasswordStatus::review:
            return {"Review", "Review saved password reuse before importing",
                    "Review saved password reuse"};
        case ImportPasswordStatus::approved:
            return {"Approved", "Saved password reuse approved", "Saved password reuse approved"};
        case ImportPasswordStatus::entered:
            return {"key.fill", "Entered password will be saved in the keyring.",
                    "Entered password"};
        case ImportPasswordStatus::included:
            return {"key", "A password is included in this file and will be saved in the keyring.",
                    "Password included in file"};
        case ImportPasswordStatus::keepSaved:
            return {"key", "The saved password remains in the keyring.", "Keep saved password"};
        case ImportPasswordStatus::none:
            break;
    }
    return {};
}

std::vector<std::string> passwordStatusButtonTitles() {
    return {passwordStatusTexts(ImportPasswordStatus::review).title,
            passwordStatusTexts(ImportPasswordStatus::approved).title};
}

std::vector<std::string> passwordFieldPlaceholders() {
    // A row with a password in the file, and one without, each keeping a saved password or not.
    ImportRow withPassword;
    withPassword.source.password = SecretString("included");
    const ImportRow withoutPassword;
    std::vector<std::string> placeholders;
    // Gives four strings: with a file password, then without, each first without and then with a
    // saved one. The cast gives both list elements one type, which the loop needs to deduce its
    // list.
    for (const ImportRow* row : {static_cast<const ImportRow*>(&withPassword), &withoutPassword})
        for (const bool keepsSaved : {false, true})
            placeholders.push_back(passwordPlaceholder(*row, keepsSaved));
    return placeholders;
}

ImportRowPresentation presentImportRow(const ImportPreview& preview, const ImportReview& review,
                                       std::size_t index) {
    // at() throws std::out_of_range for an index past the last row, before any field is filled.
    const ImportRow& row = preview.rows.at(index);
    const PortableShare& file = row.source;
    ImportRowPresentation p;
    p.included = !row.action.isSkip();
    p.fileName = file.name;
    p.includeLabel = "Include " + file.name;

    p.nameEditable = row.action.addition() != nullptr;
    p.nameText = p.nameEditable ? row.action.addition()->name : file.name;
    p.nameHelp = p.nameEditable ? "Name for " + file.name : file.name;
    p.finderName = review.rowFinderName(preview, index);
    p.unusableFolder = review.hasUnusableDefaultFolder(preview, index);
    p.serverShare = file.server + " / " + file.shareName;

    p.actionWord = ImportRowEdits::actionWord(preview, index);
    p.offersReplace = !row.conflictingShareIDs.empty();

    if (const auto* replace = row.action.replacement()) {
        p.replaces = true;
        p.targetID = replace->targetID;
        // Two or more conflicts put an entry for "nothing chosen yet" first; with a single
        // conflict the list holds just the review's own choices.
        if (row.conflictingShareIDs.size() >= 2) {
            p.replacementChoices.push_back({unselectedImportTarget, "Choose target", ""});
        }
        for (const Share* share : review.replacementChoices(preview, index)) {
            p.replacementChoices.push_back(
                {share->id, share->name,
                 share->name + " \u2014 " + share->server + "/" + share->shareName});
        }
    }
    p.conflictNames = review.conflictingShareNames(preview, index);

    p.skipped = row.action.isSkip();
    p.mountText = review.mountAtDestinationText(preview, index);
    if (!p.skipped) {
        // folderEditable implies nameEditable, so addition() is non-null where the next line reads
        // it. A new row with a Mount At path gets an empty folderText and its mount text as help.
        p.folderEditable = p.nameEditable && !review.rowMountAtPath(preview, index);
        p.folderText = p.folderEditable ? row.action.addition()->mountFolderName : "";
        p.mountHelp = p.folderEditable ? "Destination: " + p.mountText : p.mountText;
        p.groupsSummary = review.destinationSummary(preview, index);
        p.groupsEnabled = !ImportRowEdits::awaitsReplacementTarget(preview, index);
        p.hasDestinationOverride = row.destinationOverride.has_value();
    }

    p.guest = file.connectAs == ShareConnectAs::guest;
    const bool keeps = review.keepsSavedPassword(preview, index);
    p.passwordPlaceholder = passwordPlaceholder(row, keeps);
    p.passwordHelp = passwordHelp(row, keeps);
    p.passwordControl = !p.skipped && !p.guest;
    if (p.passwordControl) {
        // The order is the precedence. A reuse candidate wins even over a typed password, and a
        // typed one over the file's. An override that is present but empty counts as not entered:
        // with a password in the file, such a row shows included.
        if (review.reuseCandidate(preview, index) != nullptr) {
            p.passwordStatus = review.isReuseApproved(preview, index)
                                   ? ImportPasswordStatus::approved
                                   : ImportPasswordStatus::review;
        } else if (row.passwordOverride && !row.passwordOverride->empty()) {
            p.passwordStatus = ImportPasswordStatus::entered;
        } else if (file.password && !file.password->empty()) {
            p.passwordStatus = ImportPasswordStatus::included;
        } else if (keeps) {
            p.passwordStatus = ImportPasswordStatus::keepSaved;
        }
    }
    return p;
}

}  // namespace drivlet
