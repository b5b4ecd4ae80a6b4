#include "app/update/update_controller.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/update/release_updater.hpp"

namespace drivlet {
namespace {

using platform::CheckKind;
using platform::UpdateChoice;
using platform::UpdateError;
using platform::UpdateStage;

const std::string kKey = base64Encoded(std::string(32, '\x5a'));
const platform::ReleaseOffer kOffer{"2.0", "1.0", 100};

json::Json infoWith(const json::Json& feed, const json::Json& key) {
    json::Json info = json::Json::object();
    if (!feed.is_null()) info[platform::kReleaseFeedURLKey] = feed;
    if (!key.is_null()) info[platform::kReleasePublicKeyKey] = key;
    return info;
}

struct FeedCase {
    const char* name;
    json::Json info;
    bool configured;
};

TEST(UpdateControllerFeed, AcceptsOnlyHttpsWithHostNoCredentialsAndA32ByteKey) {
    const std::string key31 = base64Encoded(std::string(31, 'k'));
    const std::string key33 = base64Encoded(std::string(33, 'k'));
    std::string split = kKey;
    split.insert(20, "\n");
    std::string unpadded = kKey;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    std::string outside = kKey;
    outside[3] = '-';
    const std::vector<FeedCase> cases = {
        {"empty info", json::Json::object(), false},
        {"no feed entry, valid key", infoWith(nullptr, kKey), false},
        {"feed not text", infoWith(42, kKey), false},
        {"feed an array", infoWith(json::Json::array({"https://a"}), kKey), false},
        {"not a URL", infoWith("https://exa mple.com/feed", kKey), false},
        {"plain http", infoWith("http://example.com/feed.json", kKey), false},
        {"capital scheme", infoWith("HTTPS://example.com/feed.json", kKey), false},
        {"mixed-case scheme", infoWith("Https://example.com/feed.json", kKey), false},
        {"no scheme", infoWith("//example.com/feed.json", kKey), false},
        {"user name", infoWith("https://user@example.com/feed.json", kKey), false},
        {"password", infoWith("https://:secret@example.com/feed.json", kKey), false},
        {"user and password", infoWith("https://user:secret@example.com/feed.json", kKey), false},
        {"empty host", infoWith("https:///feed.json", kKey), false},
        {"no authority", infoWith("https:feed.json", kKey), false},
        {"key missing", infoWith("https://example.com/feed.json", nullptr), false},
        {"key not text", infoWith("https://example.com/feed.json", 32), false},
        {"key of 31 bytes", infoWith("https://example.com/feed.json", key31), false},
        {"key of 33 bytes", infoWith("https://example.com/feed.json", key33), false},
        {"key split by a line break", infoWith("https://example.com/feed.json", split), false},
        {"key without padding", infoWith("https://example.com/feed.json", unpadded), false},
        {"key with a character outside the alphabet",
         infoWith("https://example.com/feed.json", outside), false},
        {"https, host and path", infoWith("https://example.com/releases/feed.json", kKey), true},
        {"https, host with port", infoWith("https://example.com:8443/feed.json", kKey), true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(UpdateController::isReleaseFeedConfigured(row.info), row.configured) << row.name;
}

TEST(UpdateControllerFeed, TheBuiltBundleNamesNoFeedSoUpdatesStayUnavailable) {
    const json::Json info = platform::bundleInfoDictionary(DRIVLET_BINARY_DIR "/Drivlet.app");
    ASSERT_TRUE(info.contains("CFBundleShortVersionString"));
    EXPECT_FALSE(UpdateController::isReleaseFeedConfigured(info));
}

// Plays the updater the controller drives.
class ScriptedUpdater : public platform::SoftwareUpdater {
  public:
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    bool canCheck = true;
    int checks = 0;
};

// A controller wired with counting hooks, as the launch code wires it.
class UpdateControllerTest : public ::testing::Test {
  protected:
    UpdateControllerTest() : controller(infoWith("https://example.com/feed.json", kKey)) {
        controller.beginInstallation = [this] {
            ++begins;
            return grant;
        };
        controller.cancelInstallation = [this] { ++cancels; };
        controller.isSafeToInstall = [this] { return safe; };
        subscription =
            controller.message.subscribe([this](const std::optional<std::string>& value) {
                messages.push_back(value.value_or("<none>"));
            });
    }

    void hold() {
        grant = true;
        ASSERT_TRUE(controller.shouldRelaunchForUpdate());
        ASSERT_TRUE(controller.ownsInstallationReservation());
        begins = 0;
    }

    UpdateController controller;
    bool grant = false;
    bool safe = true;
    int begins = 0;
    int cancels = 0;
    std::vector<std::string> messages;
    Connection subscription;
};

constexpr const char* kFeedText =
    "Automatic updates will be available when the signed release feed is configured.";
constexpr const char* kDeferralText =
    "Drivlet will finish installing this update the next time it quits. Current share operations "
    "were not interrupted.";

TEST_F(UpdateControllerTest, CheckWithoutUpdaterExplainsAndWithUpdaterClearsTheMessage) {
    EXPECT_FALSE(controller.isAvailable.value());
    controller.checkForUpdates();
    EXPECT_EQ(controller.message.value(), kFeedText);

    auto updater = std::make_shared<ScriptedUpdater>();
    controller.standard = updater;
    updater->canCheck = false;
    controller.checkForUpdates();  // cannot check now: nothing changes
    EXPECT_EQ(updater->checks, 0);
    EXPECT_EQ(controller.message.value(), kFeedText);

    updater->canCheck = true;
    controller.checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_EQ(controller.message.value(), std::nullopt);
    EXPECT_EQ(messages, (std::vector<std::string>{kFeedText, "<none>"}));
}

TEST_F(UpdateControllerTest, RefusalWhileUnsafeIsCodeTwoEveryTimeAndTouchesNothing) {
    safe = false;
    hold();
    for (int i = 0; i < 2; ++i) {
        const auto refusal = controller.mayProceedWithUpdate(kOffer, CheckKind::automatic);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(*refusal,
                  (UpdateError{"Drivlet.Update", 2,
                               "Finish current share operations and confirmations, then check "
                               "for updates again. Nothing was downloaded."}));
    }
    EXPECT_TRUE(controller.ownsInstallationReservation());
    EXPECT_EQ(begins + cancels, 0);
    EXPECT_TRUE(messages.empty());

    safe = true;
    EXPECT_EQ(controller.mayProceedWithUpdate(kOffer, CheckKind::userInitiated), std::nullopt);
}

TEST_F(UpdateControllerTest, RefusedThenGrantedRelaunchKeepsTheDeferralTextUntilACheckStarts) {
    EXPECT_FALSE(controller.shouldRelaunchForUpdate());
    EXPECT_FALSE(controller.ownsInstallationReservation());
    EXPECT_EQ(controller.message.value(), kDeferralText);

    grant = true;
    EXPECT_TRUE(controller.shouldRelaunchForUpdate());
    EXPECT_TRUE(controller.shouldRelaunchForUpdate());  // already held: no second begin
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(controller.message.value(), kDeferralText);

    auto updater = std::make_shared<ScriptedUpdater>();
    updater->canCheck = false;
    controller.standard = updater;
    controller.checkForUpdates();
    EXPECT_EQ(controller.message.value(), kDeferralText);
    updater->canCheck = true;
    controller.checkForUpdates();
    EXPECT_EQ(controller.message.value(), std::nullopt);
    EXPECT_EQ(cancels, 0);
}

struct NoticeCase {
    const char* name;
    std::function<void(UpdateController&)> deliver;
    bool releases;
};

TEST_F(UpdateControllerTest, NoticesHandTheReservationBackOnlyWhenTheTableSays) {
    const UpdateError failure{"Drivlet.ReleaseUpdater", 3, "The update could not be downloaded."};
    const std::vector<NoticeCase> cases = {
        {"abort", [&](UpdateController& c) { c.updateAborted(failure); }, true},
        {"cycle with error",
         [&](UpdateController& c) { c.updateCycleFinished(CheckKind::automatic, failure); }, true},
        {"cycle without error",
         [](UpdateController& c) { c.updateCycleFinished(CheckKind::userInitiated, std::nullopt); },
         false},
        {"skip",
         [](UpdateController& c) {
             c.userMadeChoice(UpdateChoice::skip, kOffer, UpdateStage::notDownloaded);
         },
         true},
        {"dismiss",
         [](UpdateController& c) {
             c.userMadeChoice(UpdateChoice::dismiss, kOffer, UpdateStage::downloaded);
         },
         true},
        {"install",
         [](UpdateController& c) {
             c.userMadeChoice(UpdateChoice::install, kOffer, UpdateStage::notDownloaded);
         },
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // While free, no notice calls a hook.
        row.deliver(controller);
        EXPECT_EQ(begins + cancels, 0);

        hold();
        row.deliver(controller);
        row.deliver(controller);  // a second notice never cancels twice
        EXPECT_EQ(cancels, row.releases ? 1 : 0);
        EXPECT_EQ(controller.ownsInstallationReservation(), !row.releases);
        EXPECT_EQ(begins, 0);
        controller.releaseInstallationReservation();
        cancels = 0;
    }
}

TEST(UpdateControllerDefaults, AnUnwiredControllerProceedsAndDefersEveryInstallation) {
    UpdateController controller(json::Json::object());
    EXPECT_FALSE(controller.isAvailable.value());
    EXPECT_EQ(controller.message.value(), std::nullopt);
    EXPECT_EQ(controller.mayProceedWithUpdate(kOffer, CheckKind::automatic), std::nullopt);
    EXPECT_FALSE(controller.shouldRelaunchForUpdate());
    EXPECT_FALSE(controller.ownsInstallationReservation());
    EXPECT_EQ(controller.message.value(), kDeferralText);
    controller.updateAborted({"Drivlet.ReleaseUpdater", 1, "x"});  // nothing held: no effect
    EXPECT_FALSE(controller.ownsInstallationReservation());
}

}  // namespace
}  // namespace drivlet
