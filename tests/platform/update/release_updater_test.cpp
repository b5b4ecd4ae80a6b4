/*
 * Drives an updater through whole update cycles against a local HTTPS server and temporary bundle
 * trees, then checks what it asked and what it left on disk. A test publishes a feed and a signed
 * tar archive; runCycle then starts a check and turns the manual executor until the delegate hears
 * that the cycle finished. Delegate and prompts answer from fields set beforehand and log the
 * calls for the assertions. The installed bundle sits alone in its parent folder, so a listing of
 * that folder reveals a staged or forgotten temporary, and snapshots tell an untouched bundle from
 * a replaced one.
 */
#include "platform/update/release_updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/manual_executor.hpp"
#include "support/fake_tool.hpp"
#include "support/https_test_server.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// An Ed25519 key pair made for the test.
class SigningKey {
  public:
    // Each object makes a new pair, so the public key in the updater's settings and the signatures
    // in the feed must come from the same SigningKey.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(key_); }

    // Returns the raw 32 bytes of the key, with no PEM or DER wrapping. `length` goes in as the
    // buffer's capacity and comes back as the number of bytes written.
    std::string publicKey() const {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
        return raw;
    }
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // Ed25519 does its own hashing, so the digest argument has to stay null; naming a digest
        // makes the init fail.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        // Ed25519 signs in one shot, so the whole message goes in here and not through update
        // calls.
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        return signature;
    }

  private:
    EVP_PKEY* key_;
};

// The stream is a temporary that closes at the end of its statement, so the contents are written
// out before chmod runs. chmod then sets the exact mode whatever the umask is.
void writeReleaseFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    ::chmod(path.c_str(), mode);
}

std::string infoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Drivlet</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

// A bundle tree of `version`; `executable` false leaves the program without its x bits.
void makeBundle(const std::string& path, const std::string& version, bool executable = true,
                const std::string& plistVersion = "") {
    writeReleaseFile(path + "/Contents/MacOS/Drivlet", "#!/bin/sh\necho " + version + "\n",
                     executable ? 0755 : 0644);
    // An empty `plistVersion` means the plist agrees with the rest of the tree; giving one makes a
    // bundle that declares a different version.
    writeReleaseFile(path + "/Contents/Info.plist",
                     infoPlist(plistVersion.empty() ? version : plistVersion));
    writeReleaseFile(path + "/Contents/Resources/notes.txt", "release " + version + "\n");
}

// Every entry below `root` with its type, mode and contents, to tell whether a tree changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself, so a link put in place of a file shows up as a
        // change.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // st_mode holds type and permission bits together. A regular file of mode 0644 is octal
        // 100644, so the notes of version 1.1 are stored as "33188:release 1.1" and a newline.
        std::string value = std::to_string(info.st_mode);
        if (S_ISREG(info.st_mode)) value += ":" + testing::fileContents(entry.path());
        // Relative keys let two trees in different places compare equal. Times and owners are left
        // out, so an unpacked copy can equal its source.
        entries[fs::relative(entry.path(), root).string()] = value;
    }
    return entries;
}

// The order is whatever the file system gives, so callers compare the list directly only where
// they expect a single name.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Records the updater's questions and notices and answers as scripted.
class RecordingDelegate : public UpdaterDelegate {
  public:
    // An empty `refusal` lets the update go on; a set one is handed back as the reason to stop.
    std::optional<UpdateError> mayProceedWithUpdate(const ReleaseOffer& offer, CheckKind) override {
        events.push_back("proceed? " + offer.version);
        return refusal;
    }
    bool shouldRelaunchForUpdate() override {
        events.push_back("relaunch?");
        return relaunch;
    }
    void updateAborted(const UpdateError& error) override {
        events.push_back("aborted");
        abortError = error;
    }
    void updateCycleFinished(CheckKind, const std::optional<UpdateError>& error) override {
        events.push_back(error ? "finished with error" : "finished");
        // runCycle waits for this count to grow, so it goes up after a failure as well as a
        // success.
        ++cycles;
    }
    void userMadeChoice(UpdateChoice choice, const ReleaseOffer&, UpdateStage) override {
        events.push_back(choice == UpdateChoice::install ? "install"
                         : choice == UpdateChoice::skip  ? "skip"
                                                         : "dismiss");
    }

    std::optional<UpdateError> refusal;
    bool relaunch = true;
    std::vector<std::string> events;
    std::optional<UpdateError> abortError;
    int cycles = 0;
};

// Answers the update dialog later on the main thread, as a window would.
class ScriptedPrompts : public UpdatePrompts {
  public:
    explicit ScriptedPrompts(MainExecutor& executor) : executor_(executor) {}
    void offerUpdate(const ReleaseOffer& offer, std::function<void(UpdateChoice)> reply) override {
        offers.push_back(offer.version);
        // Sampled while the question is open. The field starts as true, so a test that expects
        // false also proves that an offer was made.
        canCheckWhileAsked = updater && updater->canCheckForUpdates();
        // The reply is only posted, so offerUpdate returns before the answer arrives. `choice` is
        // copied into the task: changing the field later affects the next offer, not one already
        // waiting.
        executor_.post([reply = std::move(reply), choice = choice] { reply(choice); });
    }
    void showUpToDate(const std::string& version) override { upToDate.push_back(version); }
    void showFailure(const std::string& text) override { failures.push_back(text); }

    UpdateChoice choice = UpdateChoice::install;
    std::vector<std::string> offers, upToDate, failures;
    // Not owned; makeUpdater points it at the newest updater.
    const SoftwareUpdater* updater = nullptr;
    bool canCheckWhileAsked = true;

  private:
    MainExecutor& executor_;
};

// The members have to be public: the refusal cases work through a ReleaseUpdaterTest&, and C++
// does not let a derived test class reach protected members through a reference to its base.
class ReleaseUpdaterTest : public ::testing::Test {
  public:
    // googletest runs this before it constructs the suite's first fixture, whose constructor
    // dereferences the pointer.
    static void SetUpTestSuite() { certificates_ = new testing::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    // The updater is a member with an initializer, so it already exists when this body writes the
    // bundles. Creating one must therefore not depend on the installed bundle being in place.
    ReleaseUpdaterTest() : server(*certificates_), prompts(executor) {
        makeBundle(bundle, "1.0");
        makeBundle(release, "1.1");
        original = snapshot(bundle);
    }

    std::shared_ptr<ReleaseUpdater> makeUpdater(const std::string& caFile) {
        ReleaseUpdaterSettings settings;
        settings.feedURL = server.url("/feed.json");
        settings.publicKey = key.publicKey();
        settings.bundlePath = bundle;
        settings.caFile = caFile;
        // Only records the path, so a successful update starts no program from within the test.
        settings.relaunch = [this](const std::string& path) { relaunched.push_back(path); };
        auto made = ReleaseUpdater::create(executor, settings, delegate, prompts);
        prompts.updater = made.get();
        return made;
    }

    std::string tarOf(const std::string& tree, const std::vector<std::string>& extra = {}) {
        // Each call overwrites the same file; callers work with the returned bytes.
        const std::string archive = work / "archive.tar";
        // Archiving `.` from inside the tree puts Contents at the top, with no bundle folder
        // around it. -P keeps tar from rewriting member names; a stripped `../` would leave the
        // climbing case testing nothing. The quoting needs paths without a single quote.
        std::string command = "/usr/bin/tar -cf '" + archive + "' -C '" + tree + "' -P .";
        for (const auto& member : extra) command += " '" + member + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return testing::fileContents(archive);
    }

    // Publishes `archive` signed by the test key, with the feed's fields overridable.
    void publish(const std::string& version, const std::string& archive,
                 std::optional<std::int64_t> length = std::nullopt,
                 std::optional<std::string> archiveURL = std::nullopt,
                 std::optional<std::string> served = std::nullopt) {
        // `served` replaces only the bytes on the server. Length and signature are still computed
        // from `archive`, so the two can disagree as they would after tampering.
        server.serve("/release.tar", served.value_or(archive));
        json::Json feed = {{"version", version},
                           {"archive", archiveURL.value_or(server.url("/release.tar"))},
                           {"length", length.value_or(static_cast<std::int64_t>(archive.size()))},
                           {"signature", base64Encoded(key.sign(archive))}};
        server.serve("/feed.json", feed.dump());
    }

    // Runs one check from start to end. A fatal assertion here leaves only this helper, and the
    // calling test goes on.
    void runCycle(bool userInitiated = true) {
        const int before = delegate.cycles;
        if (userInitiated)
            updater->checkForUpdates();
        else
            updater->checkInBackground();
        // The check must count as under way as soon as the call returns, and no second one may
        // start until the cycle has finished.
        EXPECT_FALSE(updater->canCheckForUpdates());
        ASSERT_TRUE(executor.runUntil([&] { return delegate.cycles > before; }, 60));
        EXPECT_TRUE(updater->canCheckForUpdates());
    }

    // Every request but the feed's.
    std::vector<std::string> archiveRequests() const {
        std::vector<std::string> found;
        for (const auto& path : server.requests())
            if (path != "/feed.json") found.push_back(path);
        return found;
    }

    static testing::TestCertificates* certificates_;
    TemporaryFolder parent{"drivlet-update-parent"};
    TemporaryFolder work{"drivlet-update-work"};
    const std::string bundle = parent / "Drivlet.app";
    const std::string release = work / "release";
    std::map<std::string, std::string> original;
    testing::HttpsTestServer server;
    SigningKey key;
    ManualExecutor executor;
    RecordingDelegate delegate;
    ScriptedPrompts prompts;
    std::vector<std::string> relaunched;
    // Has to stay the last member: makeUpdater uses the folders, server, key, executor, delegate
    // and prompts, and members are initialized in declaration order. It is also released first,
    // while those objects still live.
    std::shared_ptr<ReleaseUpdater> updater = makeUpdater(certificates_->caFile());
};

testing::TestCertificates* ReleaseUpdaterTest::certificates_ = nullptr;

TEST_F(ReleaseUpdaterTest, InstallsASignedNewerBundleAndAsksToRelaunch) {
    publish("1.1", tarOf(release));
    runCycle();
    // The delegate's consent comes before the user's choice, and the relaunch question after it.
    // The swap waits for that last answer, since a no leaves the old bundle in place.
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"proceed? 1.1", "install", "relaunch?", "finished"}));
    EXPECT_FALSE(prompts.canCheckWhileAsked);
    // Equal snapshots mean that the modes came through the archive too, including the executable
    // bits.
    EXPECT_EQ(snapshot(bundle), snapshot(release));
    EXPECT_EQ(relaunched, std::vector<std::string>{bundle});
    EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Drivlet.app"});
}

TEST_F(ReleaseUpdaterTest, RefusedRelaunchKeepsTheUpdateStagedUntilQuit) {
    publish("1.1", tarOf(release));
    // Refusing is not an error: the cycle ends normally, with the new bundle waiting beside the
    // old one.
    delegate.relaunch = false;
    runCycle();
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"proceed? 1.1", "install", "relaunch?", "finished"}));
    EXPECT_EQ(snapshot(bundle), original);
    EXPECT_TRUE(updater->hasPendingInstallation());
    EXPECT_TRUE(relaunched.empty());

    // A check the user asks for meanwhile fetches nothing and asks the relaunch question again.
    const auto requestsBefore = server.requests().size();
    delegate.events.clear();
    runCycle();
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"relaunch?", "finished"}));
    EXPECT_EQ(server.requests().size(), requestsBefore);
    EXPECT_EQ(snapshot(bundle), original);

    // The swap completes inside this call, with no turn of the executor, and does not relaunch.
    EXPECT_TRUE(updater->installPendingAtQuit());
    EXPECT_FALSE(updater->hasPendingInstallation());
    EXPECT_EQ(snapshot(bundle), snapshot(release));
    EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Drivlet.app"});
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(ReleaseUpdaterTest, AStagedUpdateLeftAtExitIsRemovedWithTheUpdater) {
    publish("1.1", tarOf(release));
    delegate.relaunch = false;
    runCycle();
    EXPECT_EQ(namesIn(parent.path()).size(), 2u);
    // Dropping the updater without installing must delete the staging folder and leave the
    // installed version alone.
    updater.reset();
    EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Drivlet.app"});
    EXPECT_EQ(snapshot(bundle), original);
}

TEST_F(ReleaseUpdaterTest, AFailedSwapAtQuitPutsTheInstalledBundleBack) {
    publish("1.1", tarOf(release));
    delegate.relaunch = false;
    runCycle();
    const auto names = namesIn(parent.path());
    ASSERT_EQ(names.size(), 2u);
    // The listing has no fixed order, so the staging folder is whichever of the two names is not
    // the bundle.
    const std::string staging = parent / (names[0] == "Drivlet.app" ? names[1] : names[0]);
    fs::remove_all(staging + "/bundle");  // the second rename now has nothing to move

    // By the time the second rename fails, the installed bundle has been moved away. A false
    // result is therefore not enough: the first rename has to be undone and the staging folder
    // removed.
    EXPECT_FALSE(updater->installPendingAtQuit());
    EXPECT_EQ(snapshot(bundle), original);
    EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Drivlet.app"});
}

struct RefusalCase {
    const char* name;
    std::function<void(ReleaseUpdaterTest&)> publish;
    // In this table 2 is a feed that cannot be used, 3 a failed download, 4 a bad signature and 5
    // unpacked contents that were turned down.
    int code;               // the abort's code in the updater's domain
    const char* phrase;     // part of the abort's description
    bool archiveRequested;  // whether the archive was asked for at all
};

TEST_F(ReleaseUpdaterTest, EveryFailureLeavesTheBundleByteIdenticalAndNoTemporary) {
    fs::create_directories(work / "evil");
    // This is `../outside.txt` as seen from the release tree, which lies in the same folder.
    writeReleaseFile(work / "outside.txt", "escaped\n");
    const std::vector<RefusalCase> cases = {
        {"tampered archive",
         [](ReleaseUpdaterTest& t) {
             std::string archive = t.tarOf(t.release);
             std::string tampered = archive;
             // Flipping one bit keeps the size, so the length check passes and only the signature
             // can catch the change.
             tampered[600] ^= 0x01;
             t.publish("1.1", archive, std::nullopt, std::nullopt, tampered);
         },
         4, "not signed", true},
        {"feed length one byte longer",
         [](ReleaseUpdaterTest& t) {
             const std::string archive = t.tarOf(t.release);
             // For an archive of n bytes the feed promises n + 1, so the transfer ends one byte
             // early although the signature fits.
             t.publish("1.1", archive, static_cast<std::int64_t>(archive.size()) + 1);
         },
         3, "shorter than the release feed says", true},
        {"feed length one byte shorter",
         [](ReleaseUpdaterTest& t) {
             const std::string archive = t.tarOf(t.release);
             t.publish("1.1", archive, static_cast<std::int64_t>(archive.size()) - 1);
         },
         3, "longer than the release feed says", true},
        {"plain http archive address",
         [](ReleaseUpdaterTest& t) {
             // Host and port are right and only the scheme is wrong, so the refusal has to come
             // before a request reaches the server.
             t.publish("1.1", t.tarOf(t.release), std::nullopt,
                       "http://127.0.0.1:" + std::to_string(t.server.port()) + "/release.tar");
         },
         3, "Unsupported protocol", false},
        {"archive missing on the server",
         [](ReleaseUpdaterTest& t) {
             // The request does reach the server, so the archive counts as asked for although
             // there is nothing to send.
             t.publish("1.1", t.tarOf(t.release), std::nullopt, t.server.url("/missing.tar"));
         },
         3, "status 404", true},
        {"member climbing out with ..",
         [](ReleaseUpdaterTest& t) { t.publish("1.1", t.tarOf(t.release, {"../outside.txt"})); }, 5,
         "tar ended with status 2", true},
        {"bundle of another version",
         [](ReleaseUpdaterTest& t) {
             // Program and notes say 1.1 but the plist says 1.2, while the feed offers 1.1. The
             // signature passes, and the mismatch shows only after unpacking.
             makeBundle(t.work / "other", "1.1", true, "1.2");
             t.publish("1.1", t.tarOf(t.work / "other"));
         },
         5, "not the version", true},
        {"program not executable",
         [](ReleaseUpdaterTest& t) {
             makeBundle(t.work / "plain", "1.1", false);
             t.publish("1.1", t.tarOf(t.work / "plain"));
         },
         5, "no program", true},
        {"archive without a bundle",
         [](ReleaseUpdaterTest& t) {
             writeReleaseFile(t.work / "empty/readme.txt", "nothing here\n");
             t.publish("1.1", t.tarOf(t.work / "empty"));
         },
         5, "holds no app", true},
        {"feed version not dotted decimal",
         [](ReleaseUpdaterTest& t) { t.publish("1.1-beta", t.tarOf(t.release)); }, 2,
         "not dotted decimal", false},
    };
    // The rows share one updater, so each also shows that the failure before it left the updater
    // able to run again.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Assigning in place keeps the object that the updater was given. It also sets `cycles`
        // back to 0, which works because runCycle reads its starting value afterwards.
        delegate = RecordingDelegate();
        const auto requestsBefore = archiveRequests().size();
        row.publish(*this);
        runCycle();
        ASSERT_TRUE(delegate.abortError.has_value());
        EXPECT_EQ(delegate.abortError->domain, "Drivlet.ReleaseUpdater");
        EXPECT_EQ(delegate.abortError->code, row.code);
        EXPECT_NE(delegate.abortError->description.find(row.phrase), std::string::npos)
            << delegate.abortError->description;
        EXPECT_EQ(delegate.events.back(), "finished with error");
        // The prompts are not reset between rows, so only the newest failure belongs to this one.
        EXPECT_EQ(prompts.failures.back(), delegate.abortError->description);
        EXPECT_EQ(archiveRequests().size() > requestsBefore, row.archiveRequested);
        EXPECT_EQ(snapshot(bundle), original);
        EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Drivlet.app"});
        EXPECT_FALSE(fs::exists(parent.path() / "outside.txt"));
        EXPECT_TRUE(relaunched.empty());
        EXPECT_FALSE(updater->hasPendingInstallation());
    }
}

TEST_F(ReleaseUpdaterTest, SameOrOlderVersionsAreNotOffered) {
    // The installed version is 1.0, so "1.0.0" has to count as equal, with the missing part read
    // as zero, and "0.9.9" as older.
    for (const char* version : {"1.0", "1.0.0", "0.9.9"}) {
        SCOPED_TRACE(version);
        makeBundle(work / version, version);
        publish(version, tarOf(work / version));
        delegate.events.clear();
        runCycle();
        EXPECT_EQ(delegate.events, std::vector<std::string>{"finished"});
    }
    // The notice names the installed version, not the feed's: a feed with 0.9.9 still yields 1.0.
    EXPECT_EQ(prompts.upToDate, (std::vector<std::string>{"1.0", "1.0", "1.0"}));
    EXPECT_TRUE(prompts.offers.empty());
    EXPECT_TRUE(archiveRequests().empty());
    EXPECT_EQ(snapshot(bundle), original);
}

TEST_F(ReleaseUpdaterTest, ARefusedProceedQuestionRequestsNoArchive) {
    publish("1.1", tarOf(release));
    // A domain other than the updater's own shows that the delegate's error is passed on
    // unchanged.
    delegate.refusal = UpdateError{"Drivlet.Update", 2, "Finish first. Nothing was downloaded."};
    runCycle();
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"proceed? 1.1", "aborted", "finished with error"}));
    EXPECT_EQ(delegate.abortError, delegate.refusal);
    EXPECT_EQ(prompts.failures, std::vector<std::string>{"Finish first. Nothing was downloaded."});
    EXPECT_TRUE(prompts.offers.empty());
    // The question comes after the feed and before the download, so the feed is the only request.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/feed.json"});
    EXPECT_EQ(snapshot(bundle), original);
}

TEST_F(ReleaseUpdaterTest, AServerTheSystemDoesNotTrustIsRefused) {
    publish("1.1", tarOf(release));
    updater = makeUpdater("");  // the system's authorities do not know the test's
    runCycle();
    ASSERT_TRUE(delegate.abortError.has_value());
    // The feed is the first thing fetched, so the check fails before a version or an archive is
    // known.
    EXPECT_EQ(delegate.abortError->code, 1);
    EXPECT_NE(delegate.abortError->description.find("(error 60)"), std::string::npos)
        << delegate.abortError->description;
    EXPECT_EQ(snapshot(bundle), original);
}

TEST_F(ReleaseUpdaterTest, SkippedVersionIsNotOfferedAgainByAutomaticChecks) {
    publish("1.1", tarOf(release));
    prompts.choice = UpdateChoice::skip;
    // The first check offers 1.1 and has it skipped; the second ends without even asking the
    // delegate. The events below cover both cycles.
    runCycle(false);
    runCycle(false);
    EXPECT_EQ(prompts.offers, std::vector<std::string>{"1.1"});
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"proceed? 1.1", "skip", "finished", "finished"}));
    prompts.choice = UpdateChoice::dismiss;
    runCycle(true);  // the user's own check still offers it
    EXPECT_EQ(prompts.offers, (std::vector<std::string>{"1.1", "1.1"}));
    EXPECT_TRUE(archiveRequests().empty());
    EXPECT_EQ(snapshot(bundle), original);
    EXPECT_TRUE(prompts.upToDate.empty());
    EXPECT_TRUE(prompts.failures.empty());
}

TEST_F(ReleaseUpdaterTest, ChecksAMinuteAfterStartThenDaily) {
    makeBundle(work / "same", "1.0");
    publish("1.0", tarOf(work / "same"));
    updater->start();
    executor.advance(59);
    EXPECT_TRUE(server.requests().empty());
    executor.advance(1);
    ASSERT_TRUE(executor.runUntil([&] { return delegate.cycles == 1; }, 30));
    // The day is 86400 seconds: 86399 bring no new cycle, and one more starts the second.
    executor.advance(24 * 60 * 60 - 1);
    EXPECT_EQ(delegate.cycles, 1);
    executor.advance(1);
    ASSERT_TRUE(executor.runUntil([&] { return delegate.cycles == 2; }, 30));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/feed.json", "/feed.json"}));
    EXPECT_TRUE(prompts.upToDate.empty());  // automatic checks keep quiet
}

}  // namespace
}  // namespace drivlet::platform
