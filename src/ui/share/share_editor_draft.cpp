/*
 * Applies the share editor's rules to an unsaved copy of one share, as its fields change and again
 * before a save. Text from the server field is parsed into a server and sometimes a share name,
 * and setShareName passes the latter on to the display name and mount folder while their automatic
 * flags are set. The library's validation and the address parser report by throwing Error, which
 * is turned here into a sentence for the form. The queries for browsing, mount location and
 * validation leave the draft unchanged. Commit the server text before building the save request,
 * since a plain entry is stored unparsed until then.
 */
#include "ui/share/share_editor_draft.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/share_credential_scope.hpp"
#include "mount/smb_address_input.hpp"
#include "platform/places/app_paths.hpp"
#include "ui/share/mount_at_path_problem.hpp"

namespace drivlet {

namespace {

// Ends in a slash because folder names are appended directly; the bare directory is compared
// through volumesDirectory instead.
constexpr std::string_view volumesPrefix = "/Volumes/";

// clang-format off
constexpr std::string_view waitForSave = "Wait for this share to finish saving before browsing shares.";
constexpr std::string_view listingShares = "Listing shares…";
constexpr std::string_view waitForTest = "Wait for the connection test to finish before browsing shares.";
constexpr std::string_view correctAddress = "Correct the server address above to browse shares.";
constexpr std::string_view enterServer = "Enter a server or SMB URL above to browse its shares.";
constexpr std::string_view enterUserAndPassword = "Enter a username and password in Credentials below to browse this server’s shares.";
constexpr std::string_view enterUser = "Enter a username in Credentials below to browse this server’s shares.";
constexpr std::string_view enterPassword = "Enter the password in Credentials below to browse this server’s shares.";
constexpr std::string_view volumesItself = "/Volumes itself cannot be a mount location. Choose a folder inside it, or an empty folder of your own.";
constexpr std::string_view chooserMessage = "Choose the empty local folder that will become the mount point.";
// clang-format on

// The library compares texts under canonical equivalence; byte-equal texts skip the work.
bool sameText(std::string_view a, std::string_view b) {
    return a == b || text::canonicallyEqual(a, b);
}

bool startsWithSMBScheme(std::string_view text) {
    constexpr std::string_view scheme = "smb://";
    if (text.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i]) return false;
    }
    return true;
}

// The authority of an smb URL as typed: after the scheme and any further slashes, up to the
// next slash.
std::string_view typedAuthority(std::string_view text) {
    std::string_view rest = text.substr(6);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Without a further slash, find gives npos and substr returns the whole rest.
    return rest.substr(0, rest.find('/'));
}

// Turns the parser's Error into an empty result; any other exception passes through. The sentence
// is written to `error` on failure only, so callers read it only then.
std::optional<ParsedSMBAddress> tryParse(std::string_view text, std::string* error = nullptr) {
    try {
        return SMBAddressInput::parse(text);
    } catch (const Error& failure) {
        if (error) *error = failure.description();
        return std::nullopt;
    }
}

// A saved password counts only if the stored share has this id, the id is among those with a
// password, and the credential scope still matches. An edit that breaks that match makes the form
// ask for the password again.
bool savedPasswordServes(const Share& share, const std::optional<Share>& stored,
                         const std::set<Uuid>& passwordIDs) {
    return stored && stored->id == share.id && passwordIDs.contains(stored->id) &&
           ShareCredentialScope::matches(share, *stored);
}

}  // namespace

ShareEditorDraft::ShareEditorDraft(Share share, const std::vector<ShareGroup>& groups,
                                   std::optional<std::set<Uuid>> presetGroupIDs)
    : share(std::move(share)) {
    // The parameter has the member's name and is already moved from, so the body must read
    // this->share.
    nameIsAutomatic = this->share.name.empty();
    // Two empty texts count as equal, so a blank new share starts with its folder following the
    // share name.
    folderIsAutomatic =
        !this->share.mountAtPath && sameText(this->share.mountFolderName, this->share.shareName);
    if (presetGroupIDs) {
        selectedGroupIDs = std::move(*presetGroupIDs);
    } else {
        for (const ShareGroup& group : groups) {
            if (std::find(group.memberIDs.begin(), group.memberIDs.end(), this->share.id) !=
                group.memberIDs.end())
                selectedGroupIDs.insert(group.id);
        }
    }
    previousFinderName = this->share.finderName;
}

// Replaces the whole selection instead of adding to it, so a choice made earlier would be lost.
void ShareEditorDraft::seedGroups(const LibraryDocument& library) {
    selectedGroupIDs = library.groupIDs(share.id);
}

// --- Names and the server entry -------------------------------------------------------------

void ShareEditorDraft::setName(std::string text) {
    // Writing an equivalent name back, as a field redrawn from the draft may do, must not end the
    // automatic naming.
    if (sameText(text, share.name)) return;
    share.name = std::move(text);
    nameIsAutomatic = false;
}

// The copies come before the move, which would leave `text` unusable. With both flags set, "media"
// becomes the share name, display name and folder name; after setName("Films") only the last two
// texts still move together with the share name and folder.
void ShareEditorDraft::setShareName(std::string text) {
    if (nameIsAutomatic) share.name = text;
    if (folderIsAutomatic) share.mountFolderName = text;
    share.shareName = std::move(text);
}

void ShareEditorDraft::serverTextChanged(std::string& serverText,
                                         std::optional<std::string>& addressError) {
    // When a failed URL is wiped below, the field's change can bring an empty text back here;
    // falling through would reset the error just set.
    if (serverText.empty() && addressError) {
        // The editor itself may just have emptied the field: the error stays in sight.
        share.server.clear();
        return;
    }
    // Only an SMB URL is parsed while it is being typed. A plain entry is often half a host name,
    // so an early parse would complain too soon.
    if (startsWithSMBScheme(serverText)) {
        std::string error;
        if (const auto parsed = tryParse(serverText, &error)) {
            addressError.reset();
            share.server = parsed->server;
            // A URL that names no share leaves the present share name alone.
            if (parsed->shareName) setShareName(*parsed->shareName);
        } else {
            addressError = std::move(error);
            share.server.clear();
            // A user name or password typed into the URL leaves the screen.
            if (typedAuthority(serverText).find('@') != std::string_view::npos) serverText.clear();
        }
        return;
    }
    addressError.reset();
    // Stored as typed, neither trimmed nor parsed; browseUnavailableReason therefore parses it
    // again.
    share.server = serverText;
}

bool ShareEditorDraft::commitServerText(std::string& serverText,
                                        std::optional<std::string>& addressError) {
    std::string error;
    const auto parsed = tryParse(serverText, &error);
    if (!parsed) {
        addressError = std::move(error);
        return false;
    }
    addressError.reset();
    share.server = parsed->server;
    if (parsed->shareName) setShareName(*parsed->shareName);
    serverText = parsed->server;
    return true;
}

// Parses the field's text instead of reading share.server, which can hold an unparsed entry.
std::optional<std::string> ShareEditorDraft::pingTarget(
    std::string_view serverText, const std::optional<std::string>& addressError) const {
    if (addressError) return std::nullopt;
    const auto parsed = tryParse(serverText);
    if (!parsed) return std::nullopt;
    return parsed->server;
}

// --- Credentials ------------------------------------------------------------------------------

void ShareEditorDraft::setConnectAs(ShareConnectAs value, SecretString& password) {
    // Choosing the current value again must not wipe the user name and password already typed.
    if (value == share.connectAs) return;
    share.connectAs = value;
    share.username = value == ShareConnectAs::guest ? "Guest" : "";
    password.wipe();
}

std::optional<Share> ShareEditorDraft::storedShare(const std::vector<Share>& libraryShares) const {
    for (const Share& stored : libraryShares) {
        if (stored.id == share.id) return stored;
    }
    return std::nullopt;
}

bool ShareEditorDraft::hasReusableSavedPassword(const std::vector<Share>& libraryShares,
                                                const std::set<Uuid>& passwordIDs) const {
    return savedPasswordServes(share, storedShare(libraryShares), passwordIDs);
}

// Also true when a password has been typed: the answer is whether the password stands in the way
// of saving. Guests pass first, then a typed password, and only then is the saved one considered.
bool ShareEditorDraft::canSaveWithoutPassword(const SecretString& password,
                                              const std::optional<Share>& stored,
                                              const std::set<Uuid>& passwordIDs) const {
    if (share.connectAs == ShareConnectAs::guest) return true;
    if (!password.empty()) return true;
    return savedPasswordServes(share, stored, passwordIDs);
}

bool ShareEditorDraft::passwordRequirementMet(const SecretString& password,
                                              const std::vector<Share>& libraryShares,
                                              const std::set<Uuid>& passwordIDs) const {
    return canSaveWithoutPassword(password, storedShare(libraryShares), passwordIDs);
}

// The order decides which sentence shows: running work first, then the address, then the
// credentials. With both server and user name blank, the server is asked for.
std::optional<std::string> ShareEditorDraft::browseUnavailableReason(
    const std::optional<std::string>& addressError, bool passwordRequirementMet, bool browsing,
    bool testing, bool saving) const {
    if (saving) return std::string(waitForSave);
    if (browsing) return std::string(listingShares);
    if (testing) return std::string(waitForTest);
    if (addressError) return std::string(correctAddress);
    if (text::trimmed(share.server).empty()) return std::string(enterServer);
    // A bad plain entry sets no address error while typed, so it is caught here.
    if (!tryParse(share.server)) return std::string(correctAddress);
    if (share.connectAs == ShareConnectAs::guest) return std::nullopt;
    // Must precede the two single checks, or a form lacking both would ask for the user name
    // alone.
    if (share.username.empty() && !passwordRequirementMet) return std::string(enterUserAndPassword);
    if (share.username.empty()) return std::string(enterUser);
    if (!passwordRequirementMet) return std::string(enterPassword);
    return std::nullopt;
}

// --- Mount location ---------------------------------------------------------------------------

std::string ShareEditorDraft::defaultFolderText() const {
    // With share name and folder both "media" and display name "Films", the result is "Films"; a
    // folder named "archive" would give "archive".
    return sameText(share.mountFolderName, share.shareName) ? share.name : share.mountFolderName;
}

// False for a folder name of its own even without a Mount At path, although localPath then still
// lies under /Volumes.
bool ShareEditorDraft::usesDefaultLocation() const {
    return !share.mountAtPath && sameText(share.mountFolderName, share.shareName);
}

// Runs as a member initializer of each draft, so an Error let through would stop the draft from
// being constructed.
std::string ShareEditorDraft::proposedCustomLocationFolder() {
    try {
        return app_paths::homeFolder() + "/Mounts";
    } catch (const Error&) {
        return "/tmp";
    }
}

// Turning the default on discards the custom path and any separate folder name, and the folder
// follows the share name again. Turning it off keeps a path that is already set.
void ShareEditorDraft::setUsesDefaultLocation(bool value) {
    if (value) {
        share.mountAtPath.reset();
        share.mountFolderName = share.shareName;
        folderIsAutomatic = true;
    } else if (!share.mountAtPath) {
        // A folder text that makes no folder of its own (empty, "." or "..", or one the path
        // checks refuse) would be refused as soon as it is proposed: the preview's stand-in name
        // takes its place.
        std::string proposed = customLocationFolder + "/" + defaultFolderText();
        // With "/tmp" as the custom folder and ".." as folder text, "/tmp/.." is refused and
        // "/tmp/Share" is proposed.
        if (MountDestinations::mountAtPathFault(proposed))
            proposed = customLocationFolder + "/Share";
        share.mountAtPath = std::move(proposed);
    }
}

std::string ShareEditorDraft::localPath() const {
    if (share.mountAtPath) return *share.mountAtPath;
    return std::string(volumesPrefix) + defaultFolderText();
}

// Even an empty text counts as a custom location; the form of the path is judged later, by
// mountLocationNeed.
void ShareEditorDraft::setLocalPath(std::string text) {
    share.mountAtPath = std::move(text);
}

// Ignores a separate folder name, and shows "/Volumes/Share" for a blank display name, where
// localPath would give "/Volumes/".
std::string ShareEditorDraft::defaultLocationPreview() const {
    return std::string(volumesPrefix) + (share.name.empty() ? std::string("Share") : share.name);
}

void ShareEditorDraft::chooseMountFolder(ShareEditorFolderChooser& chooser) {
    ShareEditorFolderChooser::Request request;
    request.confirmLabel = "Mount Here";
    request.message = std::string(chooserMessage);
    const std::string path = localPath();
    // A path that is not absolute has no usable parent, so the request keeps its own start folder.
    if (path.starts_with('/')) {
        const std::size_t last = path.rfind('/');
        // "/Volumes/Films" starts in "/Volumes". For "/Films" the last slash is at 0 and the cut
        // would be empty, hence the explicit root.
        request.startFolder = last == 0 ? std::string("/") : path.substr(0, last);
    }
    if (std::optional<std::string> chosen = chooser.chooseFolder(request))
        setLocalPath(std::move(*chosen));
}

MountLocationNeed ShareEditorDraft::mountLocationNeed(const std::optional<Share>& stored) const {
    if (!share.mountAtPath) return {};
    const std::string& path = *share.mountAtPath;
    // Comes before the form check, so an unchanged saved path is not reported even if its form
    // would now be refused.
    if (stored && stored->mountAtPath == share.mountAtPath) return {};
    if (const auto fault = MountDestinations::mountAtPathFault(path))
        return {mountAtPathProblem(*fault), std::nullopt};
    // The result holds either a problem or a path to look at; both empty means nothing is needed.
    if (path == volumesDirectory) return {std::string(volumesItself), std::nullopt};
    return {std::nullopt, path};
}

// --- Finder name ------------------------------------------------------------------------------

bool ShareEditorDraft::finderNameEnabled() const {
    // The optional itself is the switch: an empty Finder name still counts as enabled.
    return share.finderName.has_value();
}

// Turning it off sets the text aside, and turning it on brings that text back, even an empty one.
// The display name is used only when nothing was set aside.
void ShareEditorDraft::setFinderNameEnabled(bool value) {
    if (!value) {
        previousFinderName = share.finderName;
        share.finderName.reset();
        return;
    }
    // Already on: restoring the older text would overwrite what is being edited.
    if (share.finderName) return;
    share.finderName = previousFinderName ? *previousFinderName : share.name;
}

std::string ShareEditorDraft::finderNameText() const {
    return share.finderName.value_or(std::string());
}

void ShareEditorDraft::setFinderNameText(std::string text) {
    share.finderName = std::move(text);
}

void ShareEditorDraft::useDisplayNameAsFinderName() {
    share.finderName = share.name;
}

// --- Groups -----------------------------------------------------------------------------------

bool ShareEditorDraft::isGroupSelected(const Uuid& groupID) const {
    return selectedGroupIDs.contains(groupID);
}

void ShareEditorDraft::setGroupSelected(const Uuid& groupID, bool selected) {
    if (selected) {
        selectedGroupIDs.insert(groupID);
    } else {
        selectedGroupIDs.erase(groupID);
    }
}

void ShareEditorDraft::clearGroups() {
    selectedGroupIDs.clear();
}

// Follows the order of `groups`, not of the id set, and leaves out selected ids that are not in
// the list.
std::string ShareEditorDraft::groupSummary(const std::vector<ShareGroup>& groups) const {
    std::string summary;
    bool any = false;
    for (const ShareGroup& group : groups) {
        if (!selectedGroupIDs.contains(group.id)) continue;
        if (any) summary += ", ";
        summary += group.name;
        any = true;
    }
    return any ? summary : std::string("None");
}

// --- Saving -----------------------------------------------------------------------------------

std::optional<std::string> ShareEditorDraft::validationIssue(
    const std::optional<std::string>& addressError, const LibraryDocument& library) const {
    if (addressError) return addressError;
    if (createsNewGroup) {
        if (text::trimmed(newGroupName).empty()) return std::string("Enter a new group name.");
        // Both names are normalized before comparing, so spellings that share a key clash although
        // their texts differ.
        const std::string key = LibraryValidation::normalized(newGroupName);
        for (const ShareGroup& group : library.groups) {
            if (LibraryValidation::normalized(group.name) == key)
                return std::string("A group with this name already exists.");
        }
    }
    try {
        // Validation answers by throwing; returning normally means the share is accepted.
        LibraryValidation::validate(share, std::span<const Share>(library.shares), false);
    } catch (const Error& failure) {
        return failure.description();
    }
    return std::nullopt;
}

std::optional<std::string> ShareEditorDraft::nameIssue() const {
    if (text::trimmed(share.name).empty()) return std::nullopt;
    // The library's own rules, over a share whose other fields are sound: the sentence is the
    // one a save would give, but it shows while the rest of the form is still being filled in.
    Share probe;
    probe.name = share.name;
    probe.server = "server";
    probe.shareName = "share";
    probe.mountFolderName = probe.shareName;
    probe.username = "user";
    try {
        // The location is asked of the draft, not the probe, whose fields would always look like
        // the default.
        LibraryValidation::validateShareFields(probe, usesDefaultLocation());
    } catch (const Error& failure) {
        return failure.description();
    }
    return std::nullopt;
}

// Checks nothing itself, so validationIssue and the password check belong before it. Everything is
// copied, leaving the draft whole for another attempt.
ShareSaveRequest ShareEditorDraft::saveRequest(const SecretString& password) const {
    ShareSaveRequest request;
    request.share = share;
    if (share.connectAs != ShareConnectAs::guest && !password.empty()) request.password = password;
    request.groupIDs = selectedGroupIDs;
    if (createsNewGroup) request.newGroupName = newGroupName;
    return request;
}

}  // namespace drivlet
