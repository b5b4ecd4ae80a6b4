// A share's failure goes when its cause goes: the mounts it reported are unmounted, the share is
// mounted after all, reconnection tries it again with another result. The notice about one
// share names it and follows its cause the same way.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/mount_failure.hpp"
#include "model/mount_run_fixture.hpp"

namespace drivlet::testing {
namespace {

using Reason = ConnectionEventReason;

class ShareFailuresTest : public MountRunTest {
  protected:
    // A mount-table read applied, as the polling loop and every operation start them.
    void refresh() {
        bool done = false;
        auto body = [](std::shared_ptr<AppModel> model, bool* done) -> Task<> {
            co_await model->refreshMountStatus(true);
            *done = true;
        };
        spawn(executor, body(model, &done));
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    void removeFromTable(const MountRecord& gone) {
        std::vector<MountRecord> table = mounts->table();
        std::erase(table, gone);
        mounts->setTable(std::move(table));
    }
    std::optional<std::string> lastError(const Share& s) {
        return model->controlShareStatus(s).lastError;
    }

    // Two shares of one server and share name: Files mounted at its own place, BadPass to be
    // mounted at another.
    Share files = share("Files");
    Share badPass = [this] {
        Share s = share("BadPass");
        s.shareName = files.shareName;
        return s;
    }();
    MountRecord filesRecord = MountRecord{files.server, files.shareName, files.username,
                                          LibraryValidation::requestedPath(files), "0:files"};
    const std::string elsewhere = "This share is already mounted at " + filesRecord.path +
                                  ". Unmount it manually before mounting it at " +
                                  LibraryValidation::requestedPath(badPass) + ".";
};

// Each failure stays while its cause does (a refresh with the cause still there keeps it) and
// goes, from the window and from status alike, once the cause is gone.
TEST_F(ShareFailuresTest, AFailureGoesWithItsCause) {
    struct Case {
        const char* name;
        MountFailure failure;
        // Removes the cause from the mount table.
        std::function<void()> removeCause;
    };
    const Case cases[] = {
        {"the mount it reports at another place is unmounted",
         MountFailure(Reason::configuration, elsewhere), [&] { removeFromTable(filesRecord); }},
        {"the share is mounted at its own place after all",
         MountFailure(Reason::authentication, "The server refused the password."),
         [&] {
             std::vector<MountRecord> table = mounts->table();
             table.push_back(MountRecord{badPass.server, badPass.shareName, badPass.username,
                                         LibraryValidation::requestedPath(badPass), "0:own"});
             mounts->setTable(std::move(table));
         }},
    };
    load({files, badPass});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mounts->setTable({filesRecord});
        refresh();
        mounts->scriptMount("BadPass",
                            [failure = c.failure](const Share&) -> MountRecord { throw failure; });
        mountAndWait({badPass});
        ASSERT_EQ(errorText(badPass), c.failure.message());
        refresh();
        EXPECT_EQ(errorText(badPass), c.failure.message()) << "gone while its cause is there";
        EXPECT_EQ(lastError(badPass), c.failure.message());

        c.removeCause();
        refresh();
        EXPECT_EQ(errorText(badPass), std::nullopt);
        EXPECT_EQ(reason(badPass), std::nullopt);
        EXPECT_EQ(lastError(badPass), std::nullopt);
    }
}

// Reconnection tries the share again and fails otherwise: its failure is the share's last result
// now, and the older one of the mount the user started goes.
TEST_F(ShareFailuresTest, AFailureGoesWhenReconnectionTriesAgainWithAnotherResult) {
    badPass.autoReconnect = true;
    load({files, badPass});
    mounts->setTable({filesRecord});
    refresh();
    mounts->scriptMount("BadPass", [this](const Share&) -> MountRecord {
        throw MountFailure(Reason::configuration, elsewhere);
    });
    mountAndWait({badPass});
    ASSERT_EQ(errorText(badPass), elsewhere);

    const std::string unanswered = "The server did not answer.";
    mounts->scriptMount("BadPass", [&](const Share&) -> MountRecord {
        throw MountFailure(Reason::serverUnavailable, unanswered);
    });
    // Reconnection tries the share again once its retry is due.
    model->reconnection->handle(ReconnectInput::networkAvailable(true));
    const auto retried = [&] { return model->reconnection->lastFailures->contains(badPass.id); };
    for (double waited = 0; waited < 60 && !retried(); waited += 0.5) {
        executor.advance(0.5);
        executor.runUntil(retried, 0.05);
    }
    ASSERT_TRUE(retried());
    EXPECT_EQ(errorText(badPass), std::nullopt);
    EXPECT_EQ(lastError(badPass), unanswered);
}

// "Show Mount Locations…" and "Show Connection Error…" put a notice that names its share; it
// goes when the mounts it tells of are gone, when the share is deleted, or when the error goes,
// and a notice the user replaced is left alone.
TEST_F(ShareFailuresTest, TheNoticeAboutAShareNamesItAndGoesWithItsCause) {
    load({files, badPass});
    const std::string locations = "BadPass: This share is mounted at " + filesRecord.path +
                                  ", while the selected location is " +
                                  LibraryValidation::requestedPath(badPass) +
                                  ". Existing mounts will stay connected.";
    // Files mounted, and BadPass's mount locations shown.
    const auto showLocations = [&] {
        mounts->setTable({filesRecord});
        refresh();
        model->showMountLocations(badPass);
        ASSERT_EQ(model->notice.value(), locations);
    };

    showLocations();
    refresh();
    EXPECT_EQ(model->notice.value(), locations);
    removeFromTable(filesRecord);
    refresh();
    EXPECT_EQ(model->notice.value(), std::nullopt) << "the mounts it told of are gone";

    showLocations();
    model->notice.set("Something else happened.");
    removeFromTable(filesRecord);
    refresh();
    EXPECT_EQ(model->notice.value(), "Something else happened.") << "another notice was touched";

    mounts->scriptMount("BadPass", [this](const Share&) -> MountRecord {
        throw MountFailure(Reason::configuration, elsewhere);
    });
    mounts->setTable({filesRecord});
    mountAndWait({badPass});
    model->showConnectionError(badPass);
    EXPECT_EQ(model->notice.value(), "BadPass: " + elsewhere);
    removeFromTable(filesRecord);
    refresh();
    EXPECT_EQ(model->notice.value(), std::nullopt) << "the error it showed is gone";

    showLocations();
    bool deleted = false;
    auto deleting = [](std::shared_ptr<AppModel> model, Share s, bool* done) -> Task<> {
        co_await model->deleteShare(s);
        *done = true;
    };
    spawn(executor, deleting(model, badPass, &deleted));
    ASSERT_TRUE(waitFor([&] { return deleted; }));
    EXPECT_EQ(model->notice.value(), std::nullopt) << "its share was deleted";
}

}  // namespace
}  // namespace drivlet::testing
