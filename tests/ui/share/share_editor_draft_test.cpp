#include "ui/share/share_editor_draft.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mount_destinations.hpp"
#include "ui/share/mount_at_path_problem.hpp"

namespace drivlet {
namespace {

constexpr const char* kUserInURL =
    "Enter a server URL without a username, port, query or fragment.";
constexpr const char* kFolderPath = "Enter one SMB share, without a folder path.";

Share blankShare() {
    return Share(Uuid::random(), "", "", "", "", "", false);
}

Share draftSavedShare() {
    return Share(Uuid::random(), "Holiday Photos", "nas.local", "Photos", "ann", "Photos", true);
}

ShareGroup group(std::string name, std::vector<Uuid> members = {}) {
    return ShareGroup{Uuid::random(), std::move(name), std::move(members)};
}

// The server field as the editor keeps it: the text, the error, and the draft they act on.
struct ServerField {
    ShareEditorDraft draft{blankShare(), {}};
    std::string text;
    std::optional<std::string> error;

    void type(std::string typed) {
        text = std::move(typed);
        draft.serverTextChanged(text, error);
    }
    bool commit() { return draft.commitServerText(text, error); }
};

TEST(ShareEditorDraftTest, NewShareFollowsTheShareNameOfATypedURLAndCommitLeavesTheHost) {
    ServerField field;
    EXPECT_TRUE(field.draft.nameIsAutomatic);
    EXPECT_TRUE(field.draft.folderIsAutomatic);

    field.type("smb://nas.local/Media");
    EXPECT_EQ(field.error, std::nullopt);
    EXPECT_EQ(field.draft.share.server, "nas.local");
    EXPECT_EQ(field.draft.share.shareName, "Media");
    EXPECT_EQ(field.draft.share.name, "Media");
    EXPECT_EQ(field.draft.share.mountFolderName, "Media");
    EXPECT_EQ(field.text, "smb://nas.local/Media") << "the live reading leaves the field alone";

    EXPECT_TRUE(field.commit());
    EXPECT_EQ(field.text, "nas.local");
    EXPECT_EQ(field.draft.share.server, "nas.local");
    EXPECT_EQ(field.draft.share.shareName, "Media");
}

struct LiveEntryCase {
    const char* typed;
    const char* server;  // the draft's server afterwards
    const char* text;    // what the field shows afterwards
    std::optional<std::string> error;
};

class ShareEditorDraftLiveEntry : public ::testing::TestWithParam<LiveEntryCase> {};

TEST_P(ShareEditorDraftLiveEntry, ReadsTheServerFieldAsTyped) {
    const LiveEntryCase& c = GetParam();
    ServerField field;
    field.type(c.typed);
    EXPECT_EQ(field.draft.share.server, c.server);
    EXPECT_EQ(field.text, c.text);
    EXPECT_EQ(field.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareEditorDraftLiveEntry,
    ::testing::Values(
        // A user part before the host fails and is taken off the screen.
        LiveEntryCase{"smb://ann@nas/Media", "", "", kUserInURL},
        LiveEntryCase{"SMB://ann:secret@nas", "", "",
                      "Remove the password from the URL and enter it in Password."},
        LiveEntryCase{"smb:///ann@nas/Media", "", "", kUserInURL},
        // A folder path fails, and the field keeps the text so that it can be corrected.
        LiveEntryCase{"smb://nas/Media/Folder", "", "smb://nas/Media/Folder", kFolderPath},
        // An "@" after the authority is no credential: the text stays.
        LiveEntryCase{"smb://nas/Me@dia/x", "", "smb://nas/Me@dia/x", kFolderPath},
        // A bare server is taken exactly as typed, neither parsed nor trimmed.
        LiveEntryCase{" nas. ", " nas. ", " nas. ", std::nullopt},
        LiveEntryCase{"a server?", "a server?", "a server?", std::nullopt},
        LiveEntryCase{"", "", "", std::nullopt}));

TEST(ShareEditorDraftTest, AnErrorStaysInSightWhenTheFieldIsEmptiedAfterIt) {
    ServerField field;
    field.type("smb://ann@nas/Media");
    ASSERT_EQ(field.text, "");
    // The field reports its own emptying as one more change.
    field.type("");
    EXPECT_EQ(field.error, kUserInURL);
    EXPECT_EQ(field.draft.share.server, "");

    // Typing again clears it.
    field.type("n");
    EXPECT_EQ(field.error, std::nullopt);
    EXPECT_EQ(field.draft.share.server, "n");
}

TEST(ShareEditorDraftTest, EmptyingTheFieldByHandWithoutAnErrorClearsTheServer) {
    ServerField field;
    field.type("nas");
    field.type("");
    EXPECT_EQ(field.draft.share.server, "");
    EXPECT_EQ(field.error, std::nullopt);
}

TEST(ShareEditorDraftTest, CommitTrimsABareServerAndAFailedCommitChangesNothing) {
    ServerField field;
    field.type("  nas.local. ");
    EXPECT_TRUE(field.commit());
    EXPECT_EQ(field.text, "nas.local");
    EXPECT_EQ(field.draft.share.server, "nas.local");

    field.draft.setShareName("Media");
    const ShareEditorDraft before = field.draft;
    field.type("nas:445");
    const Share typed = field.draft.share;
    EXPECT_FALSE(field.commit());
    EXPECT_TRUE(field.error.has_value());
    EXPECT_EQ(field.text, "nas:445");
    EXPECT_EQ(field.draft.share, typed);
    EXPECT_EQ(field.draft.share.shareName, before.share.shareName);
}

TEST(ShareEditorDraftTest, PingTargetNeedsAParsableTextAndNoError) {
    const ShareEditorDraft draft(blankShare(), {});
    EXPECT_EQ(draft.pingTarget("smb://nas.local/Media", std::nullopt), "nas.local");
    EXPECT_EQ(draft.pingTarget(" nas. ", std::nullopt), "nas");
    EXPECT_EQ(draft.pingTarget("nas", std::string("an error")), std::nullopt);
    EXPECT_EQ(draft.pingTarget("", std::nullopt), std::nullopt);
    EXPECT_EQ(draft.pingTarget("nas:445", std::nullopt), std::nullopt);
}

TEST(ShareEditorDraftTest, ASavedShareWithItsOwnDisplayNameKeepsItWhenTheShareNameChanges) {
    ShareEditorDraft draft(draftSavedShare(), {});
    EXPECT_FALSE(draft.nameIsAutomatic);
    EXPECT_TRUE(draft.folderIsAutomatic);
    draft.setShareName("Media");
    EXPECT_EQ(draft.share.name, "Holiday Photos");
    EXPECT_EQ(draft.share.mountFolderName, "Media");

    ShareEditorDraft blank(blankShare(), {});
    blank.setName("");  // the text already there
    EXPECT_TRUE(blank.nameIsAutomatic);
    blank.setShareName("Media");
    EXPECT_EQ(blank.share.name, "Media");
    blank.setName("Media");  // equal to the followed name: still following
    EXPECT_TRUE(blank.nameIsAutomatic);
    blank.setName("Films");
    EXPECT_FALSE(blank.nameIsAutomatic);
    blank.setShareName("Other");
    EXPECT_EQ(blank.share.name, "Films");
}

TEST(ShareEditorDraftTest, ConnectAsSetsTheUserAndEmptiesThePasswordOnlyOnAChange) {
    ShareEditorDraft draft(draftSavedShare(), {});
    SecretString password("typed");
    draft.setConnectAs(ShareConnectAs::registeredUser, password);
    EXPECT_EQ(password.reveal(), "typed");
    EXPECT_EQ(draft.share.username, "ann");

    draft.setConnectAs(ShareConnectAs::guest, password);
    EXPECT_EQ(draft.share.username, "Guest");
    EXPECT_TRUE(password.empty());

    password = SecretString("again");
    draft.setConnectAs(ShareConnectAs::registeredUser, password);
    EXPECT_EQ(draft.share.connectAs, ShareConnectAs::registeredUser);
    EXPECT_EQ(draft.share.username, "");
    EXPECT_TRUE(password.empty());
}

struct PasswordCase {
    const char* what;
    void (*edit)(Share&);
    const char* password;
    bool saved;  // the stored share has a saved password
    bool expected;
};

class ShareEditorDraftPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ShareEditorDraftPassword, CanSaveWithoutPassword) {
    const PasswordCase& c = GetParam();
    const Share stored = draftSavedShare();
    const std::vector<Share> library{stored};
    const std::set<Uuid> passwordIDs = c.saved ? std::set<Uuid>{stored.id} : std::set<Uuid>{};
    ShareEditorDraft draft(stored, {});
    c.edit(draft.share);
    const SecretString password(c.password);
    EXPECT_EQ(draft.canSaveWithoutPassword(password, draft.storedShare(library), passwordIDs),
              c.expected)
        << c.what;
    EXPECT_EQ(draft.passwordRequirementMet(password, library, passwordIDs), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareEditorDraftPassword,
    ::testing::Values(
        PasswordCase{"unchanged, saved", [](Share&) {}, "", true, true},
        PasswordCase{"unchanged, nothing saved", [](Share&) {}, "", false, false},
        PasswordCase{"a password of one space", [](Share&) {}, " ", false, true},
        PasswordCase{"server in other letter case", [](Share& s) { s.server = "NAS.Local"; }, "",
                     true, true},
        PasswordCase{"another share name and display name",
                     [](Share& s) {
                         s.shareName = "Media";
                         s.name = "Media";
                     },
                     "", true, true},
        PasswordCase{"another server", [](Share& s) { s.server = "other"; }, "", true, false},
        PasswordCase{"another account", [](Share& s) { s.username = "bob"; }, "", true, false},
        PasswordCase{"guest", [](Share& s) { s.connectAs = ShareConnectAs::guest; }, "", false,
                     true}));

TEST(ShareEditorDraftTest, GuestBackToRegisteredUserNeedsANewPassword) {
    Share stored = draftSavedShare();
    stored.connectAs = ShareConnectAs::guest;
    stored.username = "Guest";
    const std::vector<Share> library{stored};
    const std::set<Uuid> saved{stored.id};
    ShareEditorDraft draft(stored, {});
    SecretString password;
    EXPECT_TRUE(draft.passwordRequirementMet(password, library, saved));
    draft.setConnectAs(ShareConnectAs::registeredUser, password);
    draft.share.username = "Guest";
    EXPECT_FALSE(draft.passwordRequirementMet(password, library, saved));
    EXPECT_FALSE(draft.hasReusableSavedPassword(library, saved));
}

TEST(ShareEditorDraftTest, ANewShareHasNoStoredShareAndNoReusablePassword) {
    const Share stored = draftSavedShare();
    ShareEditorDraft draft(blankShare(), {});
    draft.share.server = stored.server;
    draft.share.username = stored.username;
    EXPECT_EQ(draft.storedShare({stored}), std::nullopt);
    EXPECT_FALSE(draft.hasReusableSavedPassword({stored}, {stored.id}));
}

struct BrowseCase {
    const char* what;
    void (*edit)(Share&);
    std::optional<std::string> addressError;
    bool passwordMet, browsing, testing, saving;
    std::optional<std::string> reason;
};

class ShareEditorDraftBrowse : public ::testing::TestWithParam<BrowseCase> {};

TEST_P(ShareEditorDraftBrowse, GivesTheFirstReason) {
    const BrowseCase& c = GetParam();
    ShareEditorDraft draft(draftSavedShare(), {});
    c.edit(draft.share);
    EXPECT_EQ(draft.browseUnavailableReason(c.addressError, c.passwordMet, c.browsing, c.testing,
                                            c.saving),
              c.reason)
        << c.what;
}

const auto keep = [](Share&) {};

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareEditorDraftBrowse,
    ::testing::Values(
        BrowseCase{"saving first", keep, std::string("e"), false, true, true, true,
                   "Wait for this share to finish saving before browsing shares."},
        BrowseCase{"browsing", keep, std::string("e"), false, true, true, false, "Listing shares…"},
        BrowseCase{"testing", keep, std::string("e"), false, false, true, false,
                   "Wait for the connection test to finish before browsing shares."},
        BrowseCase{"address error", keep, std::string("e"), true, false, false, false,
                   "Correct the server address above to browse shares."},
        BrowseCase{"blank server", [](Share& s) { s.server = " \n"; }, std::nullopt, true, false,
                   false, false, "Enter a server or SMB URL above to browse its shares."},
        BrowseCase{"server that does not parse", [](Share& s) { s.server = "nas:445"; },
                   std::nullopt, true, false, false, false,
                   "Correct the server address above to browse shares."},
        BrowseCase{"guest needs nothing more",
                   [](Share& s) {
                       s.connectAs = ShareConnectAs::guest;
                       s.username = "";
                   },
                   std::nullopt, false, false, false, false, std::nullopt},
        BrowseCase{
            "no user, no password", [](Share& s) { s.username = ""; }, std::nullopt, false, false,
            false, false,
            "Enter a username and password in Credentials below to browse this server’s shares."},
        BrowseCase{"no user", [](Share& s) { s.username = ""; }, std::nullopt, true, false, false,
                   false, "Enter a username in Credentials below to browse this server’s shares."},
        BrowseCase{"a user of spaces counts", [](Share& s) { s.username = " "; }, std::nullopt,
                   true, false, false, false, std::nullopt},
        BrowseCase{"no password", keep, std::nullopt, false, false, false, false,
                   "Enter the password in Credentials below to browse this server’s shares."},
        BrowseCase{"ready", keep, std::nullopt, true, false, false, false, std::nullopt}));

TEST(ShareEditorDraftTest, AnOlderDefaultLocationCountsAsCustomUntilTheDefaultIsChosen) {
    Share share = draftSavedShare();
    share.mountFolderName = "Pictures";
    ShareEditorDraft draft(share, {});
    EXPECT_FALSE(draft.folderIsAutomatic);
    EXPECT_FALSE(draft.usesDefaultLocation());
    EXPECT_EQ(draft.localPath(), "/Volumes/Pictures");

    draft.setUsesDefaultLocation(true);
    EXPECT_TRUE(draft.usesDefaultLocation());
    EXPECT_EQ(draft.share.mountFolderName, "Photos");
    EXPECT_TRUE(draft.folderIsAutomatic);
    draft.setShareName("Media");
    EXPECT_EQ(draft.share.mountFolderName, "Media");
}

TEST(ShareEditorDraftTest, CustomLocationProposesTheDisplayNameAndTheDefaultRemovesIt) {
    ShareEditorDraft draft(draftSavedShare(), {});
    draft.customLocationFolder = "/home/ann/Mounts";
    ASSERT_TRUE(draft.usesDefaultLocation());
    EXPECT_EQ(draft.defaultLocationPreview(), "/Volumes/Holiday Photos");
    draft.setUsesDefaultLocation(false);
    EXPECT_EQ(draft.share.mountAtPath, "/home/ann/Mounts/Holiday Photos");
    EXPECT_FALSE(draft.usesDefaultLocation());
    draft.setLocalPath("/Users/ann/Mounts/Photos");
    draft.setUsesDefaultLocation(false);  // a path already there stays
    EXPECT_EQ(draft.localPath(), "/Users/ann/Mounts/Photos");
    draft.setLocalPath("");
    EXPECT_EQ(draft.share.mountAtPath, "") << "an empty path is kept for the checks to refuse";
    draft.setUsesDefaultLocation(true);
    EXPECT_EQ(draft.share.mountAtPath, std::nullopt);

    const ShareEditorDraft blank(blankShare(), {});
    EXPECT_EQ(blank.defaultLocationPreview(), "/Volumes/Share");
}

// The custom location proposed is one the editor accepts, whatever the name: a name that makes
// no folder of its own gives way to the preview's stand-in.
TEST(ShareEditorDraftTest, CustomLocationProposesOnlyAPathItAccepts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/home/ann/Mounts/Share"},        {".", "/home/ann/Mounts/Share"},
        {"..", "/home/ann/Mounts/Share"},      {"a\\b", "/home/ann/Mounts/Share"},
        {"/Photos", "/home/ann/Mounts/Share"}, {".hidden", "/home/ann/Mounts/.hidden"},
        {"Photos", "/home/ann/Mounts/Photos"},
    };
    for (const auto& [name, proposed] : cases) {
        ShareEditorDraft draft(blankShare(), {});
        draft.customLocationFolder = "/home/ann/Mounts";
        draft.setName(name);
        draft.setUsesDefaultLocation(false);
        EXPECT_EQ(draft.localPath(), proposed) << "name \"" << name << '"';
        EXPECT_EQ(draft.mountLocationNeed(std::nullopt).refusal, std::nullopt)
            << "name \"" << name << '"';
    }
}

class ScriptedChooser final : public ShareEditorFolderChooser {
  public:
    explicit ScriptedChooser(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    std::optional<std::string> chooseFolder(const Request& request) override {
        requests.push_back(request);
        return answer_;
    }
    std::vector<Request> requests;

  private:
    std::optional<std::string> answer_;
};

TEST(ShareEditorDraftTest, ChoosingAMountFolderStartsBesideThePathAndCancelKeepsIt) {
    Share share = draftSavedShare();
    share.mountAtPath = "/srv/mounts/Photos";
    ShareEditorDraft draft(share, {});

    ScriptedChooser cancel(std::nullopt);
    draft.chooseMountFolder(cancel);
    ASSERT_EQ(cancel.requests.size(), 1u);
    EXPECT_EQ(cancel.requests[0].startFolder, "/srv/mounts");
    EXPECT_EQ(cancel.requests[0].confirmLabel, "Mount Here");
    EXPECT_EQ(cancel.requests[0].message,
              "Choose the empty local folder that will become the mount point.");
    EXPECT_EQ(draft.share.mountAtPath, "/srv/mounts/Photos");

    ScriptedChooser choose(std::string("/home/ann/Photos Mount"));
    draft.chooseMountFolder(choose);
    EXPECT_EQ(draft.share.mountAtPath, "/home/ann/Photos Mount");

    draft.setLocalPath("relative/path");
    ScriptedChooser noStart(std::nullopt);
    draft.chooseMountFolder(noStart);
    EXPECT_EQ(noStart.requests.at(0).startFolder, std::nullopt);
    draft.setLocalPath("/top");
    draft.chooseMountFolder(noStart);
    EXPECT_EQ(noStart.requests.at(1).startFolder, "/");
}

// The custom location is checked where it is new: the saved share's own path is left to the
// mount (it may live on a disk that is away now), the default location needs nothing, a path of
// a form the save refuses says what to mend, /Volumes itself is refused with its reason, and any
// other path is to be looked at on the disk.
TEST(ShareEditorDraftTest, TheMountLocationNeedSpeaksOnlyOfANewCustomFolder) {
    const std::string saved = "/drivlet-no-such-folder/Photos";
    Share stored = draftSavedShare();
    stored.mountAtPath = saved;
    struct Case {
        const char* name;
        std::optional<std::string> path;  // none: the default location
        bool isStored;
        std::optional<std::string> refusal;
        std::optional<std::string> lookAt;
    };
    const Case cases[] = {
        {"default location", std::nullopt, false, std::nullopt, std::nullopt},
        {"the saved path", saved, true, std::nullopt, std::nullopt},
        {"a new share's path", saved, false, std::nullopt, saved},
        {"a changed path", "/drivlet-no-such-folder/Other", true, std::nullopt,
         "/drivlet-no-such-folder/Other"},
        {"a relative path", "relative/path", false,
         "Enter the full path of the folder, starting with “/”.", std::nullopt},
        {"a path ending in a slash", "/drivlet-no-such-folder/Photos/", false,
         "Remove the “/” at the end of the path.", std::nullopt},
        {"/Volumes itself", "/Volumes", false,
         "/Volumes itself cannot be a mount location. Choose a folder inside it, or an empty "
         "folder of your own.",
         std::nullopt},
        {"the root", "/", false,
         "The root folder cannot be a mount location. Choose an empty folder of your own.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Share share = stored;
        share.mountAtPath = c.path;
        ShareEditorDraft draft(share, {});
        const MountLocationNeed need =
            draft.mountLocationNeed(c.isStored ? std::optional<Share>(stored) : std::nullopt);
        EXPECT_EQ(need.refusal, c.refusal);
        EXPECT_EQ(need.folderToLookAt, c.lookAt);
    }
}

// Every fault the library finds first in a path is told by what to mend in it; the editor derives
// none of them itself.
TEST(MountAtPathProblemTest, EachRefusedFormSaysWhatToMend) {
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {"", "Enter the full path of an empty folder, starting with “/”."},
        {"~/Mounts/Pub", "Enter the full path of the folder, starting with “/”."},
        {"/", "The root folder cannot be a mount location. Choose an empty folder of your own."},
        {"/home/ann/Mounts/Pub/", "Remove the “/” at the end of the path."},
        {"/home/ann//Pub", "The path holds “//”. Separate folders by a single “/”."},
        {"/home/ann/Mounts\\Pub", "The path holds “\\”. Folders are separated by “/”."},
        {"/home/ann/Pub\nTwo",
         "The path holds a control character, such as a line break or a tab. Remove it."},
        {"/home/ann/../bob/Pub",
         "The path holds “.” or “..” as a folder. Name each folder on the way."},
        {"/home/ann/./Pub", "The path holds “.” or “..” as a folder. Name each folder on the way."},
        {"/home/ann/Pub/..",
         "The path holds “.” or “..” as a folder. Name each folder on the way."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<MountAtPathFault> fault = MountDestinations::mountAtPathFault(c.path);
        ASSERT_TRUE(fault.has_value()) << "the library takes this path";
        EXPECT_EQ(mountAtPathProblem(*fault), c.problem);
    }
}

TEST(ShareEditorDraftTest, FinderNameOffAndOnRestoresTheNameSwitchedOff) {
    ShareEditorDraft draft(draftSavedShare(), {});
    EXPECT_FALSE(draft.finderNameEnabled());
    draft.setFinderNameEnabled(true);
    EXPECT_EQ(draft.share.finderName, "Holiday Photos") << "first time: the display name";
    draft.setFinderNameText("Summer");
    draft.setFinderNameEnabled(false);
    EXPECT_EQ(draft.share.finderName, std::nullopt);
    EXPECT_EQ(draft.finderNameText(), "");
    draft.setName("Renamed");
    draft.setFinderNameEnabled(true);
    EXPECT_EQ(draft.share.finderName, "Summer");
    draft.setFinderNameEnabled(true);
    EXPECT_EQ(draft.share.finderName, "Summer");

    draft.useDisplayNameAsFinderName();
    EXPECT_EQ(draft.finderNameText(), "Renamed");
    draft.setName("Later");
    EXPECT_EQ(draft.finderNameText(), "Renamed") << "copied once, not followed";
}

TEST(ShareEditorDraftTest, GroupsComeFromThePresetOrTheLibraryAndSummariseInLibraryOrder) {
    const Share share = draftSavedShare();
    const ShareGroup first = group("First", {share.id});
    const ShareGroup second = group("Second");
    const ShareGroup third = group("Third", {share.id});
    const LibraryDocument library({share}, {first, second, third});

    ShareEditorDraft seeded(share, {});
    EXPECT_TRUE(seeded.selectedGroupIDs.empty()) << "the editor starts with no groups";
    EXPECT_EQ(seeded.groupSummary(library.groups), "None");
    seeded.seedGroups(library);
    EXPECT_EQ(seeded.groupSummary(library.groups), "First, Third");

    const ShareEditorDraft fromGroups(share, library.groups);
    EXPECT_EQ(fromGroups.selectedGroupIDs, (std::set<Uuid>{first.id, third.id}));

    ShareEditorDraft preset(share, library.groups, std::set<Uuid>{second.id});
    EXPECT_EQ(preset.groupSummary(library.groups), "Second");
    preset.setGroupSelected(first.id, true);
    EXPECT_EQ(preset.groupSummary(library.groups), "First, Second");
    EXPECT_TRUE(preset.isGroupSelected(first.id));
    preset.setGroupSelected(first.id, false);
    EXPECT_FALSE(preset.isGroupSelected(first.id));

    // Identifiers of deleted groups are ignored.
    preset.clearGroups();
    preset.setGroupSelected(Uuid::random(), true);
    EXPECT_EQ(preset.groupSummary(library.groups), "None");
}

struct NewGroupCase {
    const char* name;
    std::optional<std::string> issue;
};

class ShareEditorDraftNewGroup : public ::testing::TestWithParam<NewGroupCase> {};

TEST_P(ShareEditorDraftNewGroup, ChecksTheNameByItsKey) {
    const NewGroupCase& c = GetParam();
    const Share share = draftSavedShare();
    const LibraryDocument library({share}, {group("Café Team")});
    ShareEditorDraft draft(share, {});
    draft.createsNewGroup = true;
    draft.newGroupName = c.name;
    EXPECT_EQ(draft.validationIssue(std::nullopt, library), c.issue) << c.name;
    draft.createsNewGroup = false;
    EXPECT_EQ(draft.validationIssue(std::nullopt, library), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShareEditorDraftNewGroup,
    ::testing::Values(NewGroupCase{"", "Enter a new group name."},
                      NewGroupCase{" \t\n", "Enter a new group name."},
                      NewGroupCase{"  café team ", "A group with this name already exists."},
                      NewGroupCase{"Cafe\u0301 TEAM", "A group with this name already exists."},
                      // The full-width form of the same name.
                      NewGroupCase{"\uFF23\uFF41\uFF46\u00E9 \uFF34\uFF45\uFF41\uFF4D",
                                   "A group with this name already exists."},
                      NewGroupCase{"Cafe Team", std::nullopt},
                      NewGroupCase{"Movies", std::nullopt}));

TEST(ShareEditorDraftTest, ValidationReportsTheAddressErrorFirstThenTheLibraryRules) {
    const Share other = draftSavedShare();
    Share share = draftSavedShare();
    share.id = Uuid::random();
    share.name = "Holiday photos";  // the other's name in other letter case
    share.mountFolderName = "Other";
    share.mountAtPath = "/Volumes/Elsewhere";
    const LibraryDocument library({other}, {});
    ShareEditorDraft draft(share, {});
    draft.createsNewGroup = true;  // with no name
    EXPECT_EQ(draft.validationIssue(std::string("Address problem."), library), "Address problem.");
    EXPECT_EQ(draft.validationIssue(std::nullopt, library), "Enter a new group name.");
    draft.createsNewGroup = false;
    EXPECT_EQ(draft.validationIssue(std::nullopt, library),
              "A share with this name already exists.");
    draft.setName("Holiday Pictures");
    EXPECT_EQ(draft.validationIssue(std::nullopt, library), std::nullopt);
    draft.setLocalPath("relative");
    EXPECT_EQ(draft.validationIssue(std::nullopt, library),
              "Mount At must be a canonical absolute folder path.");

    const ShareEditorDraft blank(blankShare(), {});
    const auto issue = blank.validationIssue(std::nullopt, LibraryDocument());
    ASSERT_TRUE(issue.has_value());
    EXPECT_TRUE(issue->ends_with("is required and cannot contain control characters.")) << *issue;
}

TEST(ShareEditorDraftTest, TheSaveRequestCarriesNoPasswordForAGuestOrAnEmptyText) {
    const ShareGroup team = group("Team");
    ShareEditorDraft draft(draftSavedShare(), {}, std::set<Uuid>{team.id});
    draft.newGroupName = " New ";
    ShareSaveRequest request = draft.saveRequest(SecretString(" pw "));
    EXPECT_EQ(request.share, draft.share);
    ASSERT_TRUE(request.password.has_value());
    EXPECT_EQ(request.password->reveal(), " pw ") << "exactly as typed";
    EXPECT_EQ(request.groupIDs, std::set<Uuid>{team.id});
    EXPECT_EQ(request.newGroupName, std::nullopt) << "no new group unless asked for";

    draft.createsNewGroup = true;
    EXPECT_EQ(draft.saveRequest(SecretString()).password, std::nullopt);
    EXPECT_EQ(draft.saveRequest(SecretString()).newGroupName, " New ");

    SecretString password("pw");
    draft.setConnectAs(ShareConnectAs::guest, password);
    EXPECT_EQ(draft.saveRequest(SecretString("typed later")).password, std::nullopt);
}

}  // namespace
}  // namespace drivlet
