/*
 * Drives a share editor through typing, pinging, browsing, testing, saving and looking at a mount
 * folder, and checks what the form shows at each point. The services behind the editor are doubles
 * that hold each call until the test answers or fails it by its index, so a test can edit the form
 * while a call is under way and then let the late reply arrive. Most cases follow that path:
 * start, wait until the double holds the call, edit or cancel, answer, then check whether the
 * reply was applied or dropped. Time-driven steps move only when the test advances the executor.
 * The folder look doubles share one locked state between the test and the looks that wait in it.
 */
#include "ui/share/share_editor_state.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "library/pondrix_error.hpp"
#include "mount/mount_service_doubles.hpp"
#include "support/temporary_folder.hpp"
#include "ui/share/share_editor_fixture.hpp"

namespace drivlet::testing {
namespace {

// The latency is part of what results are compared by, so a test that passes its own number can
// tell its reply from one made with the default 3.5.
ServerPingResult replied(double latency = 3.5) {
    return ServerPingResult(ServerPingResult::Outcome::reply, "Server replied to ping.", latency);
}

// Each call makes a new random id, so two calls never give the same share. A test has to keep the
// returned value and use it for both the library and the editor.
Share savedShare() {
    return Share(Uuid::random(), "Media", "nas.local", "Media", "ann", "Media", false);
}

class ShareEditorStateTest : public ShareEditorFixture {
  protected:
    // A saved share with a saved password, open for editing.
    std::shared_ptr<ShareEditor> openSaved() {
        // Must come first: the library, the saved password and the editor all have to refer to the
        // same id.
        stored = savedShare();
        load({stored}, {}, {stored});
        return open(stored, false);
    }
    Share stored;
};

// Walks `path` in this thread as a child walks it, reading the disk through `probe`.
FolderWalk walkWith(const FileSystemProbe& probe, const std::string& path) {
    FolderWalk walk;
    // The search starts at 1 to skip the leading slash. For "/a/b" the first slash found is at 2,
    // which gives the step "/a"; the next search finds none, and substr(0, npos) gives the whole
    // "/a/b" as the last step.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        struct stat status {};
        const int error = probe.linkStatus(path.substr(0, slash), status);
        // Recorded before the check below, so a walk that stops early still ends with the step
        // that stopped it, with its error or its mode.
        walk.steps.push_back({error, status.st_mode, status.st_uid});
        // A walk that stops here never asks for entries, so hasEntries and entriesError keep their
        // initial values.
        if (error != 0 || !S_ISDIR(status.st_mode)) return walk;
        // Has to leave before the loop's increment: npos + 1 wraps to 0, and the search would
        // begin again at the leading slash.
        if (slash == std::string::npos) break;
    }
    try {
        // Reached only when each step was a directory. If the listing throws, the assignment of
        // hasEntries does not happen and the error code is kept instead, so the walk reports the
        // failure without throwing.
        walk.hasEntries = probe.directoryHasEntries(path);
        walk.entriesError = 0;
    } catch (const FileSystemError& error) {
        walk.entriesError = error.code();
    }
    return walk;
}

// Looks at the live disk below a test's folder in this process, except that a look below `hung`
// waits until the test lets the volume answer or the look is taken back, as in a volume whose
// server stopped responding.
class HungFolderLooks final : public FolderLooks {
  public:
    HungFolderLooks(std::string testFolder, std::string hung)
        : state_(std::make_shared<State>(std::move(testFolder), std::move(hung))) {}

    // Making a look touches neither the disk nor the lock; the work happens in answerBy, on
    // whichever thread calls that.
    std::shared_ptr<FolderLook> lookAt(const std::string& path) override {
        return std::make_shared<Look>(state_, path);
    }
    // Counts the looks blocked inside answerBy at this moment. A test polls it to know that a look
    // has really begun to wait, or has let go.
    int waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }
    // Lasting: answering is never set back, so looks waiting now are released and later ones below
    // the hung folder do not wait at all.
    void answer() {
        std::lock_guard lock(state_->mutex);
        state_->answering = true;
        state_->changed.notify_all();
    }

  private:
    // Held by shared pointer from the factory and from each look, so a look still waiting keeps
    // the mutex and the condition alive after the factory is gone. The mutex guards waiting,
    // answering and each look's withdrawn_; hung is not changed after construction and is read
    // without it.
    struct State {
        State(std::string testFolder, std::string hung)
            : probe(std::move(testFolder)), hung(std::move(hung)) {}
        service_doubles::TestFolderProbe probe;
        std::string hung;
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool answering = false;
    };
    class Look final : public FolderLook {
      public:
        Look(std::shared_ptr<State> state, std::string path)
            : state_(std::move(state)), path_(std::move(path)) {}
        // Gives nothing when the deadline passes or the look is taken back, and a walk of the disk
        // otherwise. The test for "below" is a plain prefix match, so the hung folder itself
        // counts too.
        std::optional<FolderLookAnswer> answerBy(Clock::time_point deadline) override {
            if (path_.starts_with(state_->hung)) {
                std::unique_lock lock(state_->mutex);
                ++state_->waiting;
                state_->changed.notify_all();
                // Releases the mutex while it waits, which is what lets answer() and withdraw()
                // get in. The predicate is checked first, so a look begun after answer() passes
                // straight through, and a wake-up meant for another look just goes back to
                // waiting.
                state_->changed.wait_until(lock, deadline,
                                           [&] { return state_->answering || withdrawn_; });
                --state_->waiting;
                // Withdrawal wins even if the volume answers at the same moment. The lock ends
                // with this block, so the walk below runs without holding up the other looks or
                // the test.
                if (!state_->answering || withdrawn_) return std::nullopt;
            }
            return FolderLookAnswer{FolderLookAnswer::Kind::walked, walkWith(state_->probe, path_)};
        }
        // Depends on the volume and not on withdrawal: a look taken back below the hung folder
        // still counts as not ended until answer() is called, as a blocked disk call would.
        bool ended() override {
            std::lock_guard lock(state_->mutex);
            return !path_.starts_with(state_->hung) || state_->answering;
        }
        // Sets the flag under the shared mutex so the waiting look cannot miss it. All waiters are
        // woken because the looks share one condition, and waking a single one might pick the
        // wrong look.
        void withdraw() override {
            std::lock_guard lock(state_->mutex);
            withdrawn_ = true;
            state_->changed.notify_all();
        }

      private:
        std::shared_ptr<State> state_;
        std::string path_;
        bool withdrawn_ = false;
    };
    std::shared_ptr<State> state_;
};

// Looks that come back at once saying a volume on the way is known not to answer.
class KnownUnansweredLooks final : public FolderLooks {
  public:
    std::shared_ptr<FolderLook> lookAt(const std::string&) override {
        return std::make_shared<Look>();
    }

  private:
    struct Look final : FolderLook {
        std::optional<FolderLookAnswer> answerBy(Clock::time_point) override {
            // The walk is left empty, since nothing on the disk was read.
            return FolderLookAnswer{FolderLookAnswer::Kind::knownNotAnswering, {}};
        }
        bool ended() override { return true; }
        void withdraw() override {}
    };
};

// Below a volume known not to answer, the look comes back at once with nothing asked: the editor
// says so at once, in words that say so, never that it is looking, and Save waits.
TEST_F(ShareEditorStateTest, BelowAVolumeKnownNotToAnswerItSaysSoAtOnce) {
    load();
    open(blankShare(), true);
    editor->folderLooks = std::make_shared<KnownUnansweredLooks>();
    editor->setServerInput("smb://nas/Media");
    editor->setConnectAs(ShareConnectAs::guest);
    editor->setUsesDefaultLocation(false);
    const std::string path = "/mnt/Stuck/Media";
    editor->setLocalPath(path);
    // The look starts only after the typing pause has passed on the executor; the answer then
    // arrives separately, hence the wait below.
    executor.advance(mountFolderLookPauseSeconds);
    ASSERT_TRUE(
        waitFor([&] { return editor->folderAnswer && editor->folderAnswer->path == path; }));
    using Kind = MountLocationStatus::Kind;
    // A look that runs past its deadline gives this same kind, so the caption is what tells the
    // two cases apart.
    EXPECT_EQ(editor->mountLocationStatus().kind, Kind::unanswered);
    EXPECT_EQ(editor->mountLocationStatus().caption, knownUnansweredFolderText(path));
    EXPECT_FALSE(editor->canSave());
}

// The custom location's folder is looked at off the main thread, one look at a time, once typing
// pauses. While the look is under way the form says so and Save waits; past the deadline it says
// that no answer came; asking again never starts a second look at the same folder; another path
// typed takes the look back at once and is looked at once typing pauses.
TEST_F(ShareEditorStateTest, TheFolderIsLookedAtOneLookAtATimeAndNeverTakenUnchecked) {
    TemporaryFolder disk("drivlet-editor-look");
    const std::string root = disk.path().string();
    const std::string hung = root + "/Hung/Media";
    // Only Empty is created. Hung stays absent from the disk, which decides the error expected at
    // the end, once the volume answers.
    std::filesystem::create_directory(root + "/Empty");
    auto looks = std::make_shared<HungFolderLooks>(root, root + "/Hung");
    // Whatever happens, no look is left waiting when the test ends.
    const std::shared_ptr<void> answerAtTheEnd(nullptr, [looks](void*) { looks->answer(); });
    load();
    open(blankShare(), true);
    editor->mountFolders = MountDestinations(
        root + "/Volumes", std::make_shared<service_doubles::TestFolderProbe>(root));
    editor->folderLooks = looks;
    editor->setServerInput("smb://nas/Media");
    editor->setConnectAs(ShareConnectAs::guest);
    // The starting point: everything but the folder is already valid, so when Save is refused
    // further on, the folder is the reason.
    ASSERT_TRUE(editor->canSave());
    using Kind = MountLocationStatus::Kind;
    const std::string waitSentence = "Wait until Drivlet has looked at this folder.";

    editor->setUsesDefaultLocation(false);
    // Later checks compare against this count, so they do not depend on how many looks were begun
    // while the form was set up.
    const std::uint64_t looksBefore = editor->folderLooksStarted;
    // Typed key by key: said at once, before any look has begun; Save waits, and the caption
    // stays quiet for the moment a local folder takes.
    for (std::size_t typed = 1; typed <= hung.size(); ++typed) {
        editor->setLocalPath(hung.substr(0, typed));
        // Half a pause after each key: ten keys already add up to five pauses, yet no look begins,
        // because each change of the path starts the pause anew.
        executor.advance(mountFolderLookPauseSeconds / 2);
    }
    EXPECT_EQ(editor->folderLooksStarted, looksBefore);
    EXPECT_EQ(editor->mountLocationStatus().kind, Kind::looking);
    // The kind changes at once but the caption holds back until the patience time has passed, so a
    // quick local folder shows no passing message.
    EXPECT_EQ(editor->mountLocationStatus().caption, std::nullopt);
    EXPECT_FALSE(editor->canSave());
    EXPECT_EQ(editor->saveHelp(), waitSentence);
    // Typing pauses: one look, at the path typed.
    executor.advance(mountFolderLookPauseSeconds);
    EXPECT_EQ(editor->folderLooksStarted, looksBefore + 1);
    // The count of started looks rises on the editor's side; this waits until the look itself is
    // blocked in the double, so the steps below act on a look that is truly under way.
    ASSERT_TRUE(waitFor([&] { return looks->waiting() == 1; }));
    const std::uint64_t lookCount = editor->folderLooksStarted;

    executor.advance(mountFolderLookPatienceSeconds);
    EXPECT_EQ(editor->mountLocationStatus().caption, "Looking at the folder…");
    EXPECT_FALSE(editor->canSave());

    // Asked again: no second look at the folder while the first is under way.
    for (int ask = 0; ask < 3; ++ask) editor->lookAtFolderAgain();
    // Gives any work queued by the three requests its chance to run, so a second look started by
    // mistake would show in the counts below.
    settle();
    // Requests and started looks are counted apart: three were asked for, none was begun.
    EXPECT_EQ(editor->folderLookRequests, 3u);
    EXPECT_EQ(editor->folderLooksStarted, lookCount);
    EXPECT_EQ(looks->waiting(), 1);
    EXPECT_EQ(editor->mountLocationStatus().kind, Kind::looking);
    EXPECT_FALSE(editor->canSave()) << "a folder not looked at is never taken";

    // The patience time has already been advanced, so only the rest is added here. Together they
    // make the whole deadline, the 3 seconds named in the caption.
    executor.advance(mountFolderLookDeadlineSeconds - mountFolderLookPatienceSeconds);
    EXPECT_EQ(editor->mountLocationStatus().kind, Kind::unanswered);
    EXPECT_EQ(editor->mountLocationStatus().caption,
              "No answer from " + hung +
                  " after 3 seconds: a volume on the way may not be responding. Choose another "
                  "folder, or wait until it answers.");
    EXPECT_FALSE(editor->canSave());

    // Another path typed: the look under way is taken back at once, and the new folder is looked
    // at once typing pauses, never behind the one that does not answer.
    editor->setLocalPath(root + "/Empty");
    // answer() has not been called, so the volume is still silent while the look lets go.
    ASSERT_TRUE(waitFor([&] { return looks->waiting() == 0; }));
    // The new path has no answer of its own yet, so Save stays refused through the typing pause.
    EXPECT_FALSE(editor->canSave());
    executor.advance(mountFolderLookPauseSeconds);
    EXPECT_EQ(editor->folderLooksStarted, lookCount + 1);
    ASSERT_TRUE(waitFor(
        [&] { return editor->folderAnswer && editor->folderAnswer->path == root + "/Empty"; }));
    EXPECT_EQ(editor->folderAnswer->issue, std::nullopt);
    EXPECT_EQ(editor->mountLocationStatus().kind, Kind::usable);
    EXPECT_TRUE(editor->canSave());
    EXPECT_EQ(editor->saveHelp(), "Save share");

    // Looked at again, the answer stands meanwhile: nothing flickers.
    editor->lookAtFolderAgain();
    // An explicit request begins without a typing pause: the executor has not been advanced since.
    EXPECT_EQ(editor->folderLooksStarted, lookCount + 2);
    EXPECT_TRUE(editor->canSave());
    // Lets the repeated look finish first, so the next path starts with none under way.
    ASSERT_TRUE(waitFor([&] { return !editor->folderLook; }));
    // From here the hung folder is walked like any other. The walk for Hung/Media stops at Hung,
    // the first folder not on the disk, so the caption names that one and not the full path.
    looks->answer();
    editor->setLocalPath(hung);
    executor.advance(mountFolderLookPauseSeconds);
    ASSERT_TRUE(waitFor([&] { return !editor->folderLook; }));
    EXPECT_EQ(editor->mountLocationStatus().caption,
              "Selected mount folder must already exist: " + root + "/Hung.");
}

// An edit of the server separates the form from the running ping: the progress goes with the edit,
// and the late reply finds nothing to apply to.
TEST_F(ShareEditorStateTest, TypingWhileAPingRunsDropsItsResult) {
    openSaved();
    editor->startPing();
    EXPECT_TRUE(editor->pinging);
    // The call reaches the double some time after startPing returns, so it has to be held there
    // before it can be answered by index.
    ASSERT_TRUE(waitFor([&] { return pinger->replies.waiting() == 1; }));
    EXPECT_EQ(pinger->replies.calls(), std::vector<std::string>{"nas.local"});

    editor->setServerInput("nas.local2");
    EXPECT_FALSE(editor->pinging) << "the progress goes at once";
    // Answers the first call, now out of date. The settle that follows gives the reply time to
    // arrive, so the empty result shows it was dropped and not merely late.
    pinger->replies.answer(0, replied());
    settle();
    EXPECT_EQ(editor->pingResult, std::nullopt);
    EXPECT_FALSE(editor->pinging);

    // A ping of the new text applies; a second one meanwhile is refused.
    editor->startPing();
    editor->startPing();
    ASSERT_TRUE(waitFor([&] { return pinger->replies.waiting() == 1; }));
    // Two in all: the dropped ping and the one for the new text. Had the second startPing been
    // accepted, this would be 3.
    EXPECT_EQ(pinger->replies.count(), 2);
    // Indexes follow the order of the calls over the whole test, so the ping of the new text is 1
    // although only one call is waiting.
    pinger->replies.answer(1, replied(7));
    ASSERT_TRUE(waitFor([&] { return !editor->pinging; }));
    EXPECT_EQ(editor->pingResult, replied(7));
    EXPECT_EQ(editor->error, std::nullopt) << "a ping never touches the error line";
}

// An exception from the pinger ends the ping like a reply does: its text becomes the message of a
// failed result, which has no latency.
TEST_F(ShareEditorStateTest, AFailedPingIsAFailedResultWithTheErrorsText) {
    openSaved();
    editor->startPing();
    ASSERT_TRUE(waitFor([&] { return pinger->replies.waiting() == 1; }));
    pinger->replies.fail(0, std::make_exception_ptr(PondrixError::message("No route.")));
    ASSERT_TRUE(waitFor([&] { return !editor->pinging; }));
    EXPECT_EQ(editor->pingResult,
              ServerPingResult(ServerPingResult::Outcome::failed, "No route.", std::nullopt));
}

TEST_F(ShareEditorStateTest, PingNeedsATarget) {
    load();
    open(blankShare(), true);
    EXPECT_FALSE(editor->canPing());
    EXPECT_EQ(editor->pingHelp(), "Enter a valid server or SMB URL to ping.");
    // Called although canPing is false, to check that starting refuses by itself and does not rely
    // on a disabled button.
    editor->startPing();
    EXPECT_FALSE(editor->pinging);
    editor->setServerInput("smb://nas/Media");
    EXPECT_TRUE(editor->canPing());
    EXPECT_EQ(editor->pingHelp(),
              "Check whether this server responds without using SMB credentials");
}

TEST_F(ShareEditorStateTest, AListingAfterAUserNameChangeIsNotShown) {
    openSaved();
    editor->setPassword(SecretString("pw"));
    editor->startBrowse();
    EXPECT_TRUE(editor->browsing);
    EXPECT_EQ(editor->browseReason(), "Listing shares…");
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    // The double records server, user name and typed password, with "(none)" where no password was
    // typed.
    EXPECT_EQ(discovery->replies.calls(), std::vector<std::string>{"nas.local ann pw"});

    // The listing belonged to the old account, so the change of user ends the browse and its reply
    // must not appear under the new one.
    editor->setUsername("bob");
    EXPECT_FALSE(editor->browsing);
    discovery->replies.answer(0, ShareListingResult{{"Media", "Backup"}, true});
    settle();
    EXPECT_EQ(editor->listing, std::nullopt);
    EXPECT_FALSE(editor->browsing);
}

TEST_F(ShareEditorStateTest, AListingIsAppliedThenASearchNarrowsItAndAPickKeepsIt) {
    openSaved();
    editor->startBrowse();  // the saved password serves
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    EXPECT_EQ(discovery->replies.calls(), std::vector<std::string>{"nas.local ann (none)"});
    discovery->replies.answer(0,
                              ShareListingResult{{"Media", "Backup", "Photos", "Ärchiv"}, false});
    ASSERT_TRUE(waitFor([&] { return editor->listing.has_value(); }));
    EXPECT_FALSE(editor->browsing);
    // The same false flag gives a different caption for a guest: with an account the list may not
    // prove the password, and the text has to say so.
    EXPECT_EQ(editor->listingCaption(),
              "An existing SMB session may have supplied this list. Browse did not verify the "
              "entered password; use Test Connection.");

    editor->setSearch("P");
    // Matching ignores case and looks anywhere in the name, so "P" finds the last letter of Backup
    // as well as the first of Photos. The order of the reply is kept.
    EXPECT_EQ(editor->listedShares(), (std::vector<std::string>{"Backup", "Photos"}));
    editor->setSearch("ä");
    // Case is ignored beyond ASCII too: the small ä finds the capital Ä.
    EXPECT_EQ(editor->listedShares(), std::vector<std::string>{"Ärchiv"});
    editor->setSearch("a");  // accents are not folded
    EXPECT_EQ(editor->listedShares(), (std::vector<std::string>{"Media", "Backup"}));

    // Set directly so the pick has a result to clear. A pick changes the share being tested, but
    // not the server or account the list came from, so the result goes and the list stays.
    editor->testResult = connected();
    editor->pickListedShare("Photos");
    EXPECT_EQ(editor->draft.share.shareName, "Photos");
    EXPECT_EQ(editor->draft.share.name, "Media") << "the saved display name does not follow";
    EXPECT_EQ(editor->testResult, std::nullopt);
    EXPECT_TRUE(editor->listing.has_value());
    EXPECT_EQ(editor->search, "a");
}

// Cancelling ends the progress, forgets the typed password and leaves the running call with
// nowhere to deliver: the listing answered afterwards is dropped without an error.
TEST_F(ShareEditorStateTest, CancelBrowseDropsTheListingAndEmptiesThePassword) {
    openSaved();
    editor->setPassword(SecretString("pw"));
    editor->startBrowse();
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    editor->cancelBrowse();
    EXPECT_FALSE(editor->browsing);
    EXPECT_TRUE(editor->password.empty());
    discovery->replies.answer(0, ShareListingResult{{"Media"}, true});
    settle();
    EXPECT_EQ(editor->listing, std::nullopt);
    EXPECT_EQ(editor->error, std::nullopt);
}

// A failure that arrives late is treated like a late listing. The same failure is then sent to a
// browse still under way, to show that it is the cancelling that silences it.
TEST_F(ShareEditorStateTest, ABrowseFailureAfterCancelBrowseShowsNoError) {
    openSaved();
    editor->startBrowse();
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    editor->cancelBrowse();
    discovery->replies.fail(0, std::make_exception_ptr(PondrixError::message("Listing failed.")));
    settle();
    EXPECT_EQ(editor->error, std::nullopt);
    EXPECT_FALSE(editor->browsing);

    // A failure of a browse that is still current shows in the error line.
    editor->startBrowse();
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    discovery->replies.fail(1, std::make_exception_ptr(PondrixError::message("Listing failed.")));
    ASSERT_TRUE(waitFor([&] { return !editor->browsing; }));
    EXPECT_EQ(editor->error, "Listing failed.");
    EXPECT_EQ(editor->listing, std::nullopt);
}

TEST_F(ShareEditorStateTest, ACommitThatRewritesTheServerResetsBeforeTheBrowseStarts) {
    load();
    open(blankShare(), true);
    editor->setConnectAs(ShareConnectAs::guest);
    editor->setServerInput("smb://nas.local/Media");
    EXPECT_EQ(editor->draft.share.server, "nas.local");
    editor->setServerInput(" nas.local. ");  // a bare server is taken as typed
    // The spaces and the final dot survive here because bare text is tidied only on commit, while
    // an SMB URL was split into its server at once.
    EXPECT_EQ(editor->draft.share.server, " nas.local. ");

    editor->startBrowse();
    // Starting to browse commits the field first: " nas.local. " loses its spaces and final dot.
    // That rewrite counts as a server change, which resets a browse, so it has to be done before
    // the new one is marked as running.
    EXPECT_EQ(editor->serverInput, "nas.local");
    EXPECT_TRUE(editor->browsing) << "the commit's reset ran before the browse, not after it";
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    // A guest is listed under the user name "Guest" and without a password.
    EXPECT_EQ(discovery->replies.calls(), std::vector<std::string>{"nas.local Guest (none)"});
    discovery->replies.answer(0, ShareListingResult{{"Media"}, false});
    ASSERT_TRUE(waitFor([&] { return editor->listing.has_value(); }));
    EXPECT_EQ(editor->listingCaption(),
              "Browse listed advertised shares. Use Test Connection to check this share.");
}

TEST_F(ShareEditorStateTest, ABareServerThatDoesNotParseBlocksBrowsingBeforeItIsSubmitted) {
    load();
    open(blankShare(), true);
    editor->setServerInput("nas:445");
    // The error text waits until the field is submitted, so it does not appear in the middle of
    // typing, but browsing is refused already.
    EXPECT_EQ(editor->addressError, std::nullopt);
    EXPECT_FALSE(editor->canBrowse());
    EXPECT_EQ(editor->browseHelp(), "Correct the server address above to browse shares.");
    editor->submitServerInput();
    ASSERT_TRUE(editor->addressError.has_value());
    // A rejected address leaves the typed text as it was, so it can be corrected.
    EXPECT_EQ(editor->serverInput, "nas:445");
    editor->startBrowse();
    EXPECT_FALSE(editor->browsing);
    EXPECT_EQ(discovery->replies.count(), 0);
}

// Unlike a ping, a running connection test is not ended by an edit. The form stays in testing
// until the service replies; then the progress ends, and the result is kept only if the draft and
// the password are those the test began with.
TEST_F(ShareEditorStateTest, ATestResultAfterAnEditIsDroppedButTheProgressEnds) {
    openSaved();
    editor->startTest();
    EXPECT_TRUE(editor->testing);
    EXPECT_FALSE(editor->canSave());
    EXPECT_EQ(editor->browseReason(),
              "Wait for the connection test to finish before browsing shares.");
    ASSERT_TRUE(waitFor([&] { return mounts->tests.waiting() == 1; }));
    // The service reads the saved password itself.
    EXPECT_EQ(mounts->tests.calls(), std::vector<std::string>{"nas.local Media (none)"});

    editor->setName("Renamed");  // not the account: nothing is reset, the test runs on
    EXPECT_TRUE(editor->testing);
    mounts->tests.answer(0, connected());
    ASSERT_TRUE(waitFor([&] { return !editor->testing; }));
    // Even a new display name is enough to drop the result, though it leaves the test running.
    EXPECT_EQ(editor->testResult, std::nullopt);

    editor->startTest();
    ASSERT_TRUE(waitFor([&] { return mounts->tests.waiting() == 1; }));
    editor->setPassword(SecretString("new"));
    mounts->tests.answer(1, connected());
    ASSERT_TRUE(waitFor([&] { return !editor->testing; }));
    EXPECT_EQ(editor->testResult, std::nullopt) << "the password changed meanwhile";

    editor->startTest();
    ASSERT_TRUE(waitFor([&] { return mounts->tests.waiting() == 1; }));
    // Now that a password has been typed, it is handed to the service in place of "(none)".
    EXPECT_EQ(mounts->tests.calls().back(), "nas.local Media new");
    mounts->tests.answer(2, connected("Fine."));
    ASSERT_TRUE(waitFor([&] { return !editor->testing; }));
    EXPECT_EQ(editor->testResult, connected("Fine."));

    // Any field of the share clears a shown result.
    editor->setAutoReconnect(true);
    EXPECT_EQ(editor->testResult, std::nullopt);
}

TEST_F(ShareEditorStateTest, AFailedSaveKeepsTheDraftAndReenablesTheForm) {
    openSaved();
    editor->setName("Renamed");
    // Fails one write only, so the second save below goes through without further setup.
    file->failNextWrite();
    editor->save();
    EXPECT_TRUE(editor->saving);
    EXPECT_FALSE(editor->canSave());
    EXPECT_EQ(editor->browseReason(),
              "Wait for this share to finish saving before browsing shares.");
    editor->cancel();
    EXPECT_EQ(dismissals, 0) << "no cancelling while saving";
    ASSERT_TRUE(waitFor([&] { return !editor->saving; }));
    ASSERT_TRUE(editor->error.has_value());
    EXPECT_NE(editor->error->find("Injected file write failure."), std::string::npos)
        << *editor->error;
    EXPECT_EQ(editor->draft.share.name, "Renamed");
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(editor->canSave());
    // The library still has the old name: a failed write must not leave the model ahead of the
    // file.
    EXPECT_EQ(model->library->shares.at(0).name, "Media");

    editor->save();
    // The old error goes as soon as a new attempt starts, before its outcome is known.
    EXPECT_EQ(editor->error, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return dismissals == 1; }));
    EXPECT_EQ(model->library->shares.at(0).name, "Renamed");
    EXPECT_TRUE(editor->saving) << "saving lasts until the sheet is gone";
}

// Walks through the reasons that block Save one after another, then follows a single save into its
// three places: the share list, both groups and the credential store.
TEST_F(ShareEditorStateTest, ASaveReachesTheLibraryWithTheNewGroupAndThePassword) {
    const ShareGroup existing{Uuid::random(), "Office", {}};
    load({}, {existing});
    open(blankShare(), true);
    editor->setServerInput("smb://127.0.0.1/Media");
    editor->setUsername("ann");
    EXPECT_EQ(editor->saveHelp(), "Enter a password to save this share.");
    EXPECT_FALSE(editor->canSave());
    editor->setPassword(SecretString("s3cret"));
    editor->setGroupSelected(existing.id, true);
    editor->setCreatesNewGroup(true);
    EXPECT_EQ(editor->saveHelp(), "Enter a new group name.");
    editor->setNewGroupName("Office ");
    // The trailing space is ignored in the comparison, so "Office " collides with the existing
    // "Office".
    EXPECT_EQ(editor->saveHelp(), "A group with this name already exists.");
    editor->setNewGroupName("Media Team");
    EXPECT_EQ(editor->saveHelp(), "Save share");

    editor->save();
    ASSERT_TRUE(waitFor([&] { return dismissals == 1; }));
    EXPECT_TRUE(editor->password.empty());
    // Refers to the library held by the model, so it is taken only after the save has been
    // dismissed.
    const LibraryDocument& library = model->library.value();
    ASSERT_EQ(library.shares.size(), 1u);
    const Share& saved = library.shares[0];
    EXPECT_EQ(saved.server, "127.0.0.1");
    EXPECT_EQ(saved.shareName, "Media");
    // No display name was typed; it came from the share name in the URL.
    EXPECT_EQ(saved.name, "Media");
    ASSERT_EQ(library.groups.size(), 2u);
    EXPECT_EQ(library.groups[0].memberIDs, std::vector<Uuid>{saved.id});
    EXPECT_EQ(library.groups[1].name, "Media Team");
    // The chosen group and the new one both get the share's id, the same id under which the
    // password is stored below.
    EXPECT_EQ(library.groups[1].memberIDs, std::vector<Uuid>{saved.id});
    EXPECT_EQ(credentials->passwords.at(saved.id), "s3cret");
    EXPECT_TRUE(model->passwordIDs->contains(saved.id));
}

TEST_F(ShareEditorStateTest, AGuestShareIsSavedWithoutAPassword) {
    load();
    open(blankShare(), true);
    editor->setServerInput("smb://nas/Public");
    // Typed before the switch to guest, so the test shows that the switch empties it and that
    // nothing reaches the credential store.
    editor->setPassword(SecretString("typed"));
    editor->setConnectAs(ShareConnectAs::guest);
    EXPECT_TRUE(editor->password.empty());
    EXPECT_TRUE(editor->canSave());
    editor->save();
    ASSERT_TRUE(waitFor([&] { return dismissals == 1; }));
    EXPECT_TRUE(credentials->passwords.empty());
    EXPECT_EQ(model->library->shares.at(0).connectAs, ShareConnectAs::guest);
}

TEST_F(ShareEditorStateTest, AppearingSeedsTheGroupsOnceUnlessPreset) {
    stored = savedShare();
    const ShareGroup team{Uuid::random(), "Team", {stored.id}};
    const ShareGroup other{Uuid::random(), "Other", {}};
    load({stored}, {team, other});
    open(stored, false);
    EXPECT_EQ(editor->groupSummary(), "Team");
    editor->clearGroups();
    // A second appearance, as when the view is shown again, must not bring back groups the user
    // has just cleared.
    editor->handleAppear();
    EXPECT_EQ(editor->groupSummary(), "None") << "seeded only once";

    // The preset wins over membership: the share is still in Team, yet only Other is selected.
    open(stored, true, std::set<Uuid>{other.id});
    EXPECT_EQ(editor->groupSummary(), "Other");
    EXPECT_EQ(editor->title(), "Add Share");
}

TEST_F(ShareEditorStateTest, TheNewGroupFieldIsRevealedOneTurnLaterWhenStillOn) {
    load();
    open(blankShare(), true);
    int reveals = 0;
    Connection watch = editor->revealNewGroupField.connect([&] { ++reveals; });
    editor->setCreatesNewGroup(true);
    // The signal has not fired yet; it comes with the queued work that settle lets run.
    EXPECT_EQ(reveals, 0);
    settle();
    EXPECT_EQ(reveals, 1);
    EXPECT_TRUE(editor->newGroupNameFocused);

    editor->setCreatesNewGroup(false);
    EXPECT_FALSE(editor->newGroupNameFocused);
    // On and off within the same turn: the queued reveal has to check the switch when it runs, so
    // the count stays at 1.
    editor->setCreatesNewGroup(true);
    editor->setCreatesNewGroup(false);
    settle();
    EXPECT_EQ(reveals, 1) << "switched off again before the turn";
}

// Closing the form drops the typed password and the ping at once. The connection test is waited
// for after its answer, and neither late reply leaves a result behind.
TEST_F(ShareEditorStateTest, DisappearingClearsThePasswordAndStopsTheProbes) {
    openSaved();
    editor->setPassword(SecretString("pw"));
    editor->startPing();
    editor->startTest();
    ASSERT_TRUE(
        waitFor([&] { return pinger->replies.waiting() == 1 && mounts->tests.waiting() == 1; }));
    editor->handleDisappear();
    EXPECT_TRUE(editor->password.empty());
    EXPECT_FALSE(editor->pinging);
    pinger->replies.answer(0, replied());
    mounts->tests.answer(0, connected());
    ASSERT_TRUE(waitFor([&] { return !editor->testing; }));
    EXPECT_EQ(editor->pingResult, std::nullopt);
    EXPECT_EQ(editor->testResult, std::nullopt);
}

// A saved password holds only for the server and account it was stored with, so changing the user
// name makes a password required again and blocks Save until one is typed.
TEST_F(ShareEditorStateTest, AnEditedShareKeepsItsSavedPasswordUntilTheAccountChanges) {
    openSaved();
    EXPECT_EQ(editor->passwordPrompt(), "Saved in keyring");
    EXPECT_TRUE(editor->canSave());
    editor->setUsername("bob");
    EXPECT_EQ(editor->passwordPrompt(), "Required");
    EXPECT_EQ(
        editor->passwordHelp(),
        "Enter a password for this server and account. It is stored in the keyring when saved.");
    EXPECT_FALSE(editor->canSave());
    EXPECT_EQ(editor->saveHelp(), "Enter a password to save this share.");
}

}  // namespace
}  // namespace drivlet::testing
