// The share editor's connection test and share listing: when a saved password may stand in for
// a typed one, the refusals, the lease each holds while the network works, the recovery notice,
// and cancellation before and after the listing.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/pondrix_error.hpp"
#include "model/edits_fixture.hpp"

namespace drivlet::testing {
namespace {

// A refused connection test returns a failed result, so its texts are compared behind "failed: ".
// A refused listing throws instead, and startBrowsing stores the bare description, so the browse
// texts are compared without a prefix.
const std::string kTestNeedsPassword =
    "Enter a password for this server and account before testing.";
const std::string kTestBusy = "Wait for this share’s current operation before testing.";
const std::string kBrowseNeedsPassword =
    "Enter a password for this server and account before browsing shares.";
const std::string kBrowseBusy = "Wait for this share’s current operation before browsing.";

// Both shares are in the library, but just `media` has a saved password. Comparing the two shows
// that a share must have a stored password, not merely be stored, before an action may go ahead
// without a typed one.
class EditorActionsTest : public EditsTest {
  protected:
    // The third argument of load lists the shares that get a saved password, so `unsaved` is left
    // out of it.
    EditorActionsTest() {
        media = makeShare("Media");
        unsaved = makeShare("Unsaved");
        load({media, unsaved}, {}, {media});
    }

    // The connection test's outcome and message.
    std::string tested(const Share& share, std::optional<SecretString> password) {
        const ConnectionTestResult result = run(model->testConnection(share, std::move(password)));
        return std::string(toString(result.outcome)) + ": " + result.message;
    }

    // Starts a listing as its own task; its error text or listing lands in `outcome`.
    TaskHandle startBrowsing(const Share& share, std::optional<SecretString> password) {
        // The lambda captures nothing and takes the task and the string as parameters, because a
        // coroutine keeps its parameters in its own frame. Captures would live in the lambda
        // object, which is gone once startBrowsing returns while the task may still be running.
        auto body = [](Task<ShareListingResult> inner, std::shared_ptr<std::string> out) -> Task<> {
            try {
                const ShareListingResult result = co_await inner;
                std::string names;
                // The semicolon after each name keeps the listing exact: Media and Backup give
                // "Media;Backup;". An empty listing would give "", which still differs from
                // "(unfinished)".
                for (const std::string& name : result.shares) names += name + ";";
                *out = names;
            } catch (const Error& e) {
                *out = e.description();
            }
        };
        // A fresh string for each start means an earlier task cannot write into a later one's
        // result. It must be assigned before the next line, which hands the pointer to the
        // coroutine by value.
        outcome = std::make_shared<std::string>("(unfinished)");
        return spawn(executor, body(model->browseShares(share, std::move(password)), outcome));
    }

    std::string browsed(const Share& share, std::optional<SecretString> password) {
        const TaskHandle handle = startBrowsing(share, std::move(password));
        // ASSERT_TRUE cannot be used in a function that returns a value. If the wait fails, the
        // text returned is still "(unfinished)", so the caller's comparison fails too.
        EXPECT_TRUE(waitFor([&] { return handle.done(); }));
        return *outcome;
    }

    Share media;
    Share unsaved;
    // Belongs to the latest startBrowsing call and is null until the first one.
    std::shared_ptr<std::string> outcome;
};

// Works on a copy, so the fixture's share stays as loaded. The copy keeps the ID, which makes it
// an edited form of the saved share rather than a new one.
Share with(Share share, const std::function<void(Share&)>& change) {
    change(share);
    return share;
}

// One row serves both the connection test and the listing. The share is a function because the
// table is built outside the fixture and cannot reach its shares until a test passes them in.
struct PasswordCase {
    const char* label;
    std::function<Share(const Share& media, const Share& unsaved)> share;
    // nullopt means nothing was typed, SecretString("") an empty entry; the rows expect the same
    // treatment for both.
    std::optional<SecretString> password;
    bool allowed;
    // What the service gets: the password, and for a listing the saved share it may use.
    std::string passedPassword;
    // Read by the listing test alone. It follows the account, not the password: a typed password
    // for the unchanged account still names "Media", while a changed account or a guest gives
    // "none".
    std::string savedShare;
};

// A refused row leaves the last two fields empty because the tests do not read them when `allowed`
// is false.
std::vector<PasswordCase> passwordCases() {
    const auto same = [](const Share& media, const Share&) { return media; };
    return {
        {"the saved password serves", same, std::nullopt, true, "none", "Media"},
        {"an empty password counts as none", same, SecretString(""), true, "none", "Media"},
        {"a typed password goes through", same, SecretString("typed"), true, "\"typed\"", "Media"},
        {"the server only differs in case",
         [](const Share& m, const Share&) { return with(m, [](Share& s) { s.server = "NAS"; }); },
         std::nullopt, true, "none", "Media"},
        {"another account needs a password",
         [](const Share& m, const Share&) { return with(m, [](Share& s) { s.username = "bob"; }); },
         std::nullopt, false, "", ""},
        {"another account with a typed password",
         [](const Share& m, const Share&) { return with(m, [](Share& s) { s.username = "bob"; }); },
         SecretString("typed"), true, "\"typed\"", "none"},
        {"a saved share without a password", [](const Share&, const Share& u) { return u; },
         std::nullopt, false, "", ""},
        {"a new share", [](const Share&, const Share&) { return makeShare("New"); },
         SecretString(""), false, "", ""},
        {"a guest share needs none",
         [](const Share& m, const Share&) {
             // A guest connection drops the typed password, so the service is expected to see
             // "none" for both the password and the saved share.
             return with(m, [](Share& s) {
                 s.connectAs = ShareConnectAs::guest;
                 s.username = "guest";
             });
         },
         SecretString("typed"), true, "none", "none"},
    };
}

TEST_F(EditorActionsTest, AConnectionTestNeedsATypedOrAReusableSavedPassword) {
    for (const PasswordCase& c : passwordCases()) {
        SCOPED_TRACE(c.label);
        const Share share = c.share(media, unsaved);
        // The recorded calls pile up over the rows of one test, so each row compares with the
        // count it started from.
        const std::size_t calls = mounts->tests().size();
        if (c.allowed) {
            EXPECT_EQ(tested(share, c.password), "connected: Connected.");
            // Must be an ASSERT, since back() on an empty vector is undefined behaviour. For the
            // typed row the recorded call is Media "typed", with the quotes.
            ASSERT_EQ(mounts->tests().size(), calls + 1);
            EXPECT_EQ(mounts->tests().back(), share.name + " " + c.passedPassword);
        } else {
            EXPECT_EQ(tested(share, c.password), "failed: " + kTestNeedsPassword);
            // The refusal has to come before the service is reached, so the count stays put.
            EXPECT_EQ(mounts->tests().size(), calls);
        }
        expectAtRest();
    }
}

TEST_F(EditorActionsTest, ListingSharesNeedsATypedOrAReusableSavedPassword) {
    for (const PasswordCase& c : passwordCases()) {
        SCOPED_TRACE(c.label);
        const Share share = c.share(media, unsaved);
        const std::size_t calls = discovery->calls().size();
        if (c.allowed) {
            EXPECT_EQ(browsed(share, c.password), "Media;Backup;");
            ASSERT_EQ(discovery->calls().size(), calls + 1);
            // The service gets the edited share's own spelling: the row that changes the server to
            // "NAS" expects a call starting with "NAS", although the saved share "Media" is still
            // matched.
            EXPECT_EQ(discovery->calls().back(), share.server + " " + share.username + " " +
                                                     c.passedPassword + " " + c.savedShare + " " +
                                                     std::string(toString(share.connectAs)));
        } else {
            EXPECT_EQ(browsed(share, c.password), kBrowseNeedsPassword);
            EXPECT_EQ(discovery->calls().size(), calls);
        }
        expectAtRest();
    }
}

TEST_F(EditorActionsTest, AnIdentityInUseOrAnUpdateRefusesBothActions) {
    // The copy has the ID of `media` but another server, so the stored and the edited share have
    // different identities.
    Share moved = media;
    moved.server = "nas2";
    // The stored share's identity counts as much as the edited one's.
    for (const Share& owner : {media, moved}) {
        SCOPED_TRACE(owner.server);
        const auto lease = model->operationCoordinator->acquire({MountOperationKey(owner)},
                                                                MountOperationKind::manualMount);
        ASSERT_TRUE(lease);
        // A password is typed here so that the missing-password refusal cannot be what stops the
        // action.
        EXPECT_EQ(tested(moved, SecretString("typed")), "failed: " + kTestBusy);
        EXPECT_EQ(browsed(moved, SecretString("typed")), kBrowseBusy);
        model->operationCoordinator->release(*lease);
        // A refused action must not leave itself counted as a running editor operation.
        EXPECT_EQ(model->editorOperationCount, 0);
    }
    // No lease is held now, so the update flag alone causes the refusal, with the same texts as a
    // busy share.
    model->isInstallingUpdate.set(true);
    EXPECT_EQ(tested(media, std::nullopt), "failed: " + kTestBusy);
    EXPECT_EQ(browsed(media, std::nullopt), kBrowseBusy);
    // Covers the loop above as well: none of the refused actions got as far as a service.
    EXPECT_TRUE(mounts->tests().empty());
    EXPECT_TRUE(discovery->calls().empty());
    model->isInstallingUpdate.set(false);
    expectAtRest();
}

TEST_F(EditorActionsTest, AConnectionTestHoldsBothIdentitiesWhileItRuns) {
    Share moved = media;
    moved.server = "nas2";
    mounts->testGate.hold();
    auto result = std::make_shared<std::optional<ConnectionTestResult>>();
    auto body = [](Task<ConnectionTestResult> inner,
                   std::shared_ptr<std::optional<ConnectionTestResult>> out) -> Task<> {
        *out = co_await inner;
    };
    const TaskHandle testing =
        spawn(executor, body(model->testConnection(moved, SecretString("typed")), result));
    // One waiter at the gate means the test has reached the service and is stuck there, so the
    // checks below see the state in mid-operation.
    ASSERT_TRUE(waitFor([&] { return mounts->testGate.waiting() == 1; }));
    EXPECT_EQ(model->editorOperationCount, 1);
    EXPECT_TRUE(isLeased(media));
    EXPECT_TRUE(isLeased(moved));
    EXPECT_FALSE(model->isSafeToInstallUpdate());
    // A library edit of the share waits for the test; another share's does not.
    EXPECT_EQ(errorOf(model->saveShare(media, std::nullopt, {})),
              "Wait for this share’s current operation before editing it.");
    // This save finishes while the gate is still closed, which shows that the lease covers the
    // tested identities and not the whole library.
    EXPECT_EQ(errorOf(model->saveShare(unsaved, SecretString("pw"), {})), "(no error)");

    mounts->testGate.letGo();
    ASSERT_TRUE(waitFor([&] { return testing.done(); }));
    // value() throws if the task ended without storing a result, so a lost result fails the test
    // here.
    EXPECT_EQ(result->value().outcome, ConnectionTestResult::Outcome::connected);
    expectAtRest();
    EXPECT_FALSE(isLeased(moved));
    EXPECT_FALSE(model->notice->has_value());
}

TEST_F(EditorActionsTest, ARecoveryPathGoesToTheNotice) {
    // The third field is the recovery path. The returned message stays as it was; the notice joins
    // message and path with a line break.
    mounts->answerTests(ConnectionTestResult{ConnectionTestResult::Outcome::failed,
                                             "The server refused the connection.",
                                             "/Users/alice/Library/Logs/Recovery"});
    EXPECT_EQ(tested(media, std::nullopt), "failed: The server refused the connection.");
    EXPECT_EQ(model->notice.value(),
              "The server refused the connection.\nRecovery location: "
              "/Users/alice/Library/Logs/Recovery");
    expectAtRest();
}

TEST_F(EditorActionsTest, AFailedListingReleasesItsLease) {
    // The service's error reaches the caller with its text unchanged, and the lease has to be
    // given back on this path too.
    discovery->fail(std::make_exception_ptr(PondrixError::message("The server did not answer.")));
    EXPECT_EQ(browsed(media, std::nullopt), "The server did not answer.");
    expectAtRest();
}

TEST_F(EditorActionsTest, AListingCancelledBeforeOrAfterTheListingReleasesItsLease) {
    // Cancelled before it ran: the listing never starts.
    TaskHandle browsing = startBrowsing(media, std::nullopt);
    browsing.cancel();
    ASSERT_TRUE(waitFor([&] { return browsing.done(); }));
    EXPECT_EQ(*outcome, CancellationError().description());
    EXPECT_TRUE(discovery->calls().empty());
    expectAtRest();

    // Cancelled while listing: the listing's answer is dropped.
    discovery->gate.hold();
    browsing = startBrowsing(media, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return discovery->gate.waiting() == 1; }));
    EXPECT_EQ(model->editorOperationCount, 1);
    EXPECT_TRUE(isLeased(media));
    // Cancelling comes before opening the gate. The other way round, the listing could finish
    // first and leave "Media;Backup;" in the outcome.
    browsing.cancel();
    discovery->gate.letGo();
    ASSERT_TRUE(waitFor([&] { return browsing.done(); }));
    EXPECT_EQ(*outcome, CancellationError().description());
    // The single call is from the second listing; the first was cancelled before it reached the
    // service.
    EXPECT_EQ(discovery->calls().size(), 1u);
    expectAtRest();
}

TEST_F(EditorActionsTest, NeedsPasswordUnlessGuestOrSaved) {
    EXPECT_FALSE(model->needsPassword(media));
    EXPECT_TRUE(model->needsPassword(unsaved));
    // The copy keeps the ID that has no saved password, so the changed connection mode alone turns
    // the answer to false.
    Share guest = unsaved;
    guest.connectAs = ShareConnectAs::guest;
    EXPECT_FALSE(model->needsPassword(guest));
}

}  // namespace
}  // namespace drivlet::testing
