#pragma once
// The share editor's working copy of one share, and every rule the editor applies to it: how
// the server entry is read, how the display name and mount folder follow the SMB share name,
// the password requirement, why browsing is unavailable, the mount location, the Finder name,
// the groups, the checks before saving and what is handed to the save. Plain logic on values;
// the folder chooser is the only way out, through its seam.
//
// The editor keeps three values beside the draft that several operations read or write: the
// server text (what the server field shows), the address error (a sentence under that field)
// and the password text (never part of the draft). They are passed in where needed.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "ui/share/mount_location_status.hpp"
#include "ui/share/share_editor_folder_chooser.hpp"

namespace drivlet {

// What a save hands to the app model.
struct ShareSaveRequest {
    Share share;
    std::optional<SecretString> password;  // none for a guest share or an empty password text
    std::set<Uuid> groupIDs;
    std::optional<std::string> newGroupName;  // exactly as typed, only when a group is created
};

struct ShareEditorDraft {
    Share share;
    bool nameIsAutomatic = false;
    bool folderIsAutomatic = false;
    std::set<Uuid> selectedGroupIDs;
    bool createsNewGroup = false;
    std::string newGroupName;
    std::optional<std::string> previousFinderName;
    // Where a custom location is first proposed: a folder the user may create mount folders in
    // ("Mounts" in the home folder); the default location's /Volumes is the mount-folder
    // helper's alone.
    std::string customLocationFolder = proposedCustomLocationFolder();

    // "<home>/Mounts" for the user running the editor; "/tmp" when no home folder is known.
    static std::string proposedCustomLocationFolder();

    // The selection is the preset when one is given, else the groups among `groups` that list
    // the share. The editor passes no groups and seeds them later (seedGroups).
    ShareEditorDraft(Share share, const std::vector<ShareGroup>& groups,
                     std::optional<std::set<Uuid>> presetGroupIDs = std::nullopt);

    // Selects the library's groups that contain the share. The editor calls it once, and only
    // when it was opened without preset groups.
    void seedGroups(const LibraryDocument& library);

    // --- Names and the server entry -----------------------------------------------------------

    // A different text stops the display name from following the share name.
    void setName(std::string text);
    // The share name, with the display name and mount folder when they follow it.
    void setShareName(std::string text);
    // Run on every change of the server text (already holding the new text). May empty the
    // server text, so that a URL with credentials typed into it does not stay on screen.
    void serverTextChanged(std::string& serverText, std::optional<std::string>& addressError);
    // Run when the server field is submitted and before browse, test and save. A success
    // replaces the server text by the parsed server; a failure leaves the draft and the text
    // as they were. Returns whether the text parsed.
    bool commitServerText(std::string& serverText, std::optional<std::string>& addressError);
    // The server to ping; none while an address error shows or when the text does not parse.
    std::optional<std::string> pingTarget(std::string_view serverText,
                                          const std::optional<std::string>& addressError) const;

    // --- Credentials ----------------------------------------------------------------------------

    // A new value sets the user name ("Guest" or empty) and empties the password text.
    void setConnectAs(ShareConnectAs value, SecretString& password);
    // The saved version of this share, if it was ever saved.
    std::optional<Share> storedShare(const std::vector<Share>& libraryShares) const;
    bool hasReusableSavedPassword(const std::vector<Share>& libraryShares,
                                  const std::set<Uuid>& passwordIDs) const;
    bool canSaveWithoutPassword(const SecretString& password, const std::optional<Share>& stored,
                                const std::set<Uuid>& passwordIDs) const;
    bool passwordRequirementMet(const SecretString& password,
                                const std::vector<Share>& libraryShares,
                                const std::set<Uuid>& passwordIDs) const;
    // The first reason browsing cannot start; none when it can.
    std::optional<std::string> browseUnavailableReason(
        const std::optional<std::string>& addressError, bool passwordRequirementMet, bool browsing,
        bool testing, bool saving) const;

    // --- Mount location
    // ---------------------------------------------------------------------------

    bool usesDefaultLocation() const;
    void setUsesDefaultLocation(bool value);
    std::string localPath() const;
    void setLocalPath(std::string text);
    std::string defaultLocationPreview() const;
    // Shows the chooser; a chosen folder becomes the Mount At path, a cancel changes nothing.
    void chooseMountFolder(ShareEditorFolderChooser& chooser);
    // What the custom location needs before the draft may be saved, from its text alone: what to
    // mend in a path of a form the library refuses, or in one that can never be a mount location
    // (/Volumes itself); otherwise the folder to look at on the disk. Nothing for the default
    // location, and for the saved share's own path, which the mount checks when it runs.
    MountLocationNeed mountLocationNeed(const std::optional<Share>& stored) const;

    // --- Finder name
    // ------------------------------------------------------------------------------

    bool finderNameEnabled() const;
    void setFinderNameEnabled(bool value);
    std::string finderNameText() const;
    void setFinderNameText(std::string text);
    void useDisplayNameAsFinderName();

    // --- Groups
    // -----------------------------------------------------------------------------------

    bool isGroupSelected(const Uuid& groupID) const;
    void setGroupSelected(const Uuid& groupID, bool selected);
    void clearGroups();
    // The selected groups' names in library order, or "None".
    std::string groupSummary(const std::vector<ShareGroup>& groups) const;

    // --- Saving
    // -----------------------------------------------------------------------------------

    // What is wrong with the display name itself, whatever the other fields hold: a name the
    // library refuses, or one that cannot be a folder under /Volumes while the share mounts at
    // its default location. None for a blank name (Save's help asks for it) and a sound one.
    std::optional<std::string> nameIssue() const;

    // The first problem that keeps the draft from being saved; the password is checked apart.
    std::optional<std::string> validationIssue(const std::optional<std::string>& addressError,
                                               const LibraryDocument& library) const;
    // What the save hands to the app model (after commitServerText has run).
    ShareSaveRequest saveRequest(const SecretString& password) const;

    // The default folder text: the display name under default naming, else the mount folder.
    std::string defaultFolderText() const;
};

}  // namespace drivlet
