#pragma once
// The share editor sheet's working state and its actions: ping, browse, connection test, save
// and cancel. Main thread only. Ping, browse and test run as cancellable main-thread tasks; the
// save runs as a task that nothing cancels. Every task holds the editor weakly and, after each
// wait, drops a result that has gone stale (a newer request, a changed entry, a cancel).
//
// Every user edit goes through one of the setters below, which run the editor's reactions to
// the values it watches (server, account, password, server text, the new-group switch) in the
// same turn, until nothing watched changes any more, and then send `changed`. The view redraws
// from the state on `changed`; the state also sends it on the next turn after the app model's
// library or saved-password set changed.
//
// The custom location's folder is looked at off the main thread, one look at a time, once typing
// of the path pauses and when the view asks again; the form shows what the last answer said, or
// that a look is under way or has gone unanswered past its deadline (mountLocationStatus). A look
// is one child process that walks the whole path (FolderLooks), so that a volume on the way that
// does not answer holds that child, never a thread of the app, and a path on a volume already
// known not to answer is said so at once. A change of the path takes the look under way back
// (its child killed), and closing the editor takes back whatever is left.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/main_executor.hpp"
#include "base/secret_string.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "library/connection_test_result.hpp"
#include "library/folder_looks.hpp"
#include "library/mount_destinations.hpp"
#include "library/share.hpp"
#include "mount/inspect/server_ping_result.hpp"
#include "mount/inspect/share_listing_result.hpp"
#include "ui/share/mount_location_status.hpp"
#include "ui/share/share_editor_draft.hpp"
#include "ui/share/share_editor_folder_chooser.hpp"

namespace drivlet {

class AppModel;

class ShareEditor final : public std::enable_shared_from_this<ShareEditor> {
    struct Private {};

  public:
    using Dismiss = std::function<void()>;

    // The opener's draft is made from the share with no groups and the preset; the server text
    // starts as the share's server.
    static std::shared_ptr<ShareEditor> make(std::shared_ptr<AppModel> model, Share share,
                                             bool isNew,
                                             std::optional<std::set<Uuid>> initialGroupIDs);

    ShareEditor(Private, std::shared_ptr<AppModel> model, Share share, bool isNew,
                std::optional<std::set<Uuid>> initialGroupIDs);
    ~ShareEditor();
    ShareEditor(const ShareEditor&) = delete;
    ShareEditor& operator=(const ShareEditor&) = delete;

    // Sent after every change of the state, in the turn of the change.
    Signal<> changed;
    // Sent one event-loop turn after "Create a new group" was switched on, when it still is;
    // the view then scrolls the new group's field into view and focuses it.
    Signal<> revealNewGroupField;

    // --- State, in its documented order ----------------------------------------------------------

    const std::shared_ptr<AppModel> model;
    // Closes the sheet; set by the view.
    Dismiss dismiss;
    ShareEditorDraft draft;
    const bool isNew;
    const std::optional<std::set<Uuid>> initialGroupIDs;
    bool didSeedGroups = false;
    bool newGroupNameFocused = false;
    std::string serverInput;
    SecretString password;
    std::optional<std::string> error;
    std::optional<std::string> addressError;
    std::optional<ConnectionTestResult> testResult;
    std::optional<ServerPingResult> pingResult;
    std::optional<ShareListingResult> listing;
    std::string search;
    bool browsing = false;
    bool testing = false;
    bool pinging = false;
    bool saving = false;
    std::uint64_t browseGeneration = 0;
    TaskHandle browseTask;  // empty: none
    TaskHandle testTask;
    std::uint64_t pingGeneration = 0;
    TaskHandle pingTask;
    // The disk's mount folders as the mount will find them (tests give a root of their own), and
    // the looks at them.
    MountDestinations mountFolders;
    std::shared_ptr<FolderLooks> folderLooks = FolderLooks::live();
    // The custom location's folder on the disk: the last answer, the look under way (never more
    // than one), and whether the view asked to look again while it was under way.
    std::optional<MountFolderAnswer> folderAnswer;
    std::optional<MountFolderLook> folderLook;
    bool folderLookWanted = false;
    std::uint64_t folderLookGeneration = 0;
    // The look under way at the disk.
    std::shared_ptr<FolderLook> folderLookHandle;
    TaskHandle folderLookTask;
    TaskHandle folderLookClock;
    // The folder the path names while its typing has not paused yet, and the wait for the pause.
    std::optional<std::string> folderLookPending;
    TaskHandle folderLookPause;
    // How often the view asked to look again, and how many looks began.
    std::uint64_t folderLookRequests = 0;
    std::uint64_t folderLooksStarted = 0;

    // --- Actions ---------------------------------------------------------------------------------

    void handleAppear();
    void handleDisappear();
    void resetBrowseAndTest();
    void cancelPing();
    void startPing();
    void startBrowse();
    void cancelBrowse();
    void pickListedShare(const std::string& name);
    void startTest();
    void save();
    void cancel();
    // Looks at the custom location's folder again, which may have been made, emptied or taken
    // away outside the editor: at once when no look is under way, else once it has answered.
    void lookAtFolderAgain();

    // --- Edits from the form ---------------------------------------------------------------------

    void setName(std::string text);
    void setServerInput(std::string text);
    // Return in the server field.
    void submitServerInput();
    void setShareName(std::string text);
    void setConnectAs(ShareConnectAs value);
    void setUsername(std::string text);
    void setPassword(SecretString text);
    void setUsesDefaultLocation(bool value);
    void setLocalPath(std::string text);
    void chooseMountFolder(ShareEditorFolderChooser& chooser);
    void setFinderNameEnabled(bool value);
    void setFinderNameText(std::string text);
    void useDisplayNameAsFinderName();
    void setAutoReconnect(bool value);
    void setGroupSelected(const Uuid& groupID, bool selected);
    void clearGroups();
    void setCreatesNewGroup(bool value);
    void setNewGroupName(std::string text);
    void setSearch(std::string text);
    void setNewGroupNameFocused(bool value);

    // --- What the form shows -------------------------------------------------------------------

    std::string title() const;
    bool passwordRequirementMet() const;
    bool hasReusableSavedPassword() const;
    std::optional<std::string> validationIssue() const;
    std::optional<std::string> browseReason() const;
    std::optional<std::string> pingTarget() const;
    bool canPing() const;
    std::string pingHelp() const;
    bool canBrowse() const;
    std::string browseHelp() const;
    bool canTest() const;
    bool canSave() const;
    std::string saveHelp() const;
    // What the custom location needs from its text alone (ShareEditorDraft::mountLocationNeed).
    MountLocationNeed mountLocationNeed() const;
    // What the form says of the custom location now, from its text and the looks at its folder;
    // never waits on the disk.
    MountLocationStatus mountLocationStatus() const;
    std::string passwordPrompt() const;
    std::string passwordHelp() const;
    std::string groupSummary() const;
    // The listing's names that contain the search text ignoring case, in listing order.
    std::vector<std::string> listedShares() const;
    // The caption under a listing.
    std::string listingCaption() const;

  private:
    using Weak = std::weak_ptr<ShareEditor>;

    // What the reactions watch.
    struct Watched {
        Share share;
        std::string serverInput;
        SecretString password;
        bool createsNewGroup = false;
    };

    Watched watched() const;
    // Runs `change`, then settle(), then sends `changed`.
    void edit(const std::function<void()>& change);
    // Runs the reactions to every watched value that differs from the settled one, until
    // nothing watched changes any more. Called right after each change, so that an action
    // sees the consequences of its own first step (a commit that rewrote the server) before
    // it starts its work.
    void settle();
    void react(const Watched& before);
    void notify();
    void subscribeToModel();
    void wipePassword();
    // Starts a look at the folder the location needs, unless one is under way or, when not
    // `again`, the last answer was for that very folder.
    void lookAtFolder(bool again);
    // After the path was typed: a path that names another folder is looked at once typing
    // pauses, and the look at the folder it named before is taken back at once.
    void lookAtFolderOncePaused();
    void startFolderLook(std::string path);
    // Takes back the look under way: its question's child is killed, its answer dropped.
    void withdrawFolderLook();
    void folderAnswered(std::uint64_t generation, std::optional<MountFolderAnswer> answer);

    static Task<> pingTaskBody(Weak weak, std::string target, std::uint64_t generation,
                               std::string serverInput);
    static Task<> browseTaskBody(Weak weak, std::shared_ptr<AppModel> model,
                                 std::uint64_t generation, Share share,
                                 std::optional<SecretString> password);
    static Task<> testTaskBody(Weak weak, std::shared_ptr<AppModel> model, Share share,
                               SecretString password);
    static Task<> saveTaskBody(Weak weak, std::shared_ptr<AppModel> model,
                               ShareSaveRequest request);
    static Task<> folderLookBody(Weak weak, std::shared_ptr<FolderLook> look,
                                 MountDestinations folders, std::string path,
                                 std::uint64_t generation);
    static Task<> folderLookPauseBody(Weak weak, std::shared_ptr<const Clock> clock,
                                      std::string path);
    static Task<> folderLookClockBody(Weak weak, std::shared_ptr<const Clock> clock,
                                      std::uint64_t generation);

    MainExecutor& executor_;
    std::vector<Connection> modelConnections_;
    Watched settled_;
    bool refreshPosted_ = false;
};

}  // namespace drivlet
