/*
 * Drives the mount service through in-memory doubles, so that a test decides what the mount table,
 * the tools, the native connector and the password store answer. A test sets a handler on a
 * double, the handler usually changes the scripted table as a real tool would, and the service is
 * then checked by the record it returns or the error it throws. The base fixture owns the doubles
 * and builds the service from them; further fixtures add unmounting, connection tests and a second
 * set of tool dialects. Expected failures go through thrownBy, which turns exceptions into values
 * that can be compared. Replacing an entry in the collaborators needs a new build, while a new
 * handler takes effect at once.
 */
#include "mount/smb_mount_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/tool_paths.hpp"
#include "support/cpu_time.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_doubles::FinderNameCall;
using service_doubles::NativeCall;
using service_doubles::RunnerCall;
using TestOutcome = ConnectionTestResult::Outcome;

// A manual mount, an automatic mount and a connection test must all refuse with these same words;
// only the form of the refusal differs between them.
const std::string busyText = "An operation is already running for this share.";

// A private folder below the build tree; the folders above it may be shared (a checkout in a
// temporary folder), which the tests' file-system probe hides.
class SafeFolder {
  public:
    // mkdtemp writes the generated name over the six X characters, so it needs a writable buffer
    // and pattern cannot be const. The folder it makes is open to its owner only. If it fails, the
    // constructor throws before path_ is set and the destructor does not run, so nothing is
    // removed.
    SafeFolder() {
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/mount-service-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program; a folder that cannot be removed is simply left.
    ~SafeFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Only joins the text and creates nothing. The name may have several parts, as in
    // "Volumes/Media", and the result is a plain string that can be compared directly with the
    // paths the service reports.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The error a call throws, as its kind and text.
struct Thrown {
    std::string
        kind;  // "PondrixError", "PondrixError.busy", "MountFailure", "Cancellation", "none"
    // For a busy error this is the payload, not the description, so the unmount cases expect the
    // bare path "/Volumes/Media" here. For the other kinds it is the description.
    std::string text;
    // Set for a MountFailure only. Comparing it with an expected reason therefore also proves that
    // a MountFailure was thrown, since an empty optional equals no reason.
    std::optional<ConnectionEventReason> reason;
    // Filled from a MountFailure that carries tool output, and empty for the other kinds.
    std::optional<std::string> commandOutput;
};

// Runs the action and turns the outcome into a Thrown, so that one expression can check kind, text
// and reason. The first matching handler wins, which is why the general Error comes last; moved
// up, it could take over errors that have a handler of their own. An exception that matches none
// of them passes through to the test.
template <class F>
Thrown thrownBy(F&& action) {
    try {
        action();
    } catch (const MountFailure& e) {
        return {"MountFailure", e.description(), e.reason(), e.commandOutput()};
    } catch (const PondrixError& e) {
        // Busy is a kind of PondrixError and not a type of its own, so it is told apart here and
        // gets its own label.
        if (e.kind() == PondrixError::Kind::busy) return {"PondrixError.busy", e.payload(), {}, {}};
        return {"PondrixError", e.description(), {}, {}};
    } catch (const CancellationError& e) {
        return {"Cancellation", e.description(), {}, {}};
    } catch (const Error& e) {
        return {"Error", e.description(), {}, {}};
    }
    // Reached only when the action returned normally, so the kind "none" means success.
    return {"none", "", {}, {}};
}

// Members are destroyed in reverse order of declaration: the service goes first, then the doubles
// it uses, and the private folder last. Keep folder at the top and service at the bottom when
// adding members.
class SMBMountServiceTest : public ::testing::Test {
  protected:
    // The doubles already exist when this body runs, because their default initialisers come
    // first. The service receives the same objects through shared pointers, which lets a test
    // script them and read their recorded calls afterwards.
    SMBMountServiceTest() {
        // The mode is set by chmod after creation, since the process's umask can take bits away
        // from a newly created folder.
        fs::create_directory(folder / "Volumes");
        ::chmod((folder / "Volumes").c_str(), 0755);
        fs::create_directory(folder / "tmp");
        parts.credentials = credentials;
        parts.table = table;
        parts.runner = runner;
        parts.native = native;
        parts.finderName = finderName;
        parts.volumeNames = volumeNames;
        parts.folderPreparer = preparer;
        // A share without a Mount At folder of its own lands below this Volumes folder, so "Media"
        // goes to Volumes/Media inside the private folder and not to the system's real mount
        // folder.
        parts.destinations = std::make_shared<MountDestinations>(
            folder / "Volumes",
            std::make_shared<service_doubles::TestFolderProbe>(folder.path(), folder / "Volumes"));
        parts.temporaryDirectory = folder / "tmp";
        // Replaces the running system's answer, so that the custom volume name route can be tested
        // wherever the tests run. Tests of the gate itself change or clear this value and build
        // again.
        parts.finderNameSupportOverride = FinderNameSupport{true, true, ""};
        build();
    }

    // Call this again after replacing an entry in parts, such as the name support or a dialect, or
    // the test goes on using the service made from the old set.
    void build() { service = std::make_unique<SMBMountService>(parts); }

    // A registered-user share mounted at its own folder in the private folder.
    Share mountAtShare(const std::string& name = "Media") {
        // create_directory accepts a folder that is already there, so a test may call this helper
        // repeatedly with the same name and get a new share on the same folder.
        fs::create_directory(folder / name);
        ::chmod((folder / name).c_str(), 0700);
        // The random id keeps shares apart in the password store even when their names and folders
        // are the same.
        Share share(Uuid::random(), name, "nas", name, "alice", name, false, folder / name);
        // Saves a password up front, so a test that needs the password to be absent has to remove
        // it first.
        credentials->save(SecretString("secret"), share.id);
        return share;
    }

    // Puts the share's mount into the table, as a successful route would.
    void mountInTable(const Share& share, const std::string& id = "0:77") {
        // For the default share this gives the source "//alice@nas/Media", from which the record's
        // user name is read. The share must have a Mount At path. The id comes back as the
        // record's identifier and tells one mount from a later one at the same path.
        table->addSMB(*share.mountAtPath, "//" + share.username + "@nas/" + share.shareName, id);
    }

    // The successful end of a mount tool: the table row comes first, then a default result. The
    // result alone would not do, because the service looks for the share in the table after the
    // tool has ended.
    SecureProcessResult mountedBy(const Share& share) {
        mountInTable(share);
        return {};
    }

    // Declared before parts and the doubles, so it outlives them and its files are removed last.
    SafeFolder folder;
    SMBMountService::Collaborators parts;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::shared_ptr<service_doubles::ScriptedMountTable> table =
        std::make_shared<service_doubles::ScriptedMountTable>();
    std::shared_ptr<service_doubles::RecordingRunner> runner =
        std::make_shared<service_doubles::RecordingRunner>();
    std::shared_ptr<service_doubles::RecordingNative> native =
        std::make_shared<service_doubles::RecordingNative>();
    std::shared_ptr<service_doubles::RecordingFinderName> finderName =
        std::make_shared<service_doubles::RecordingFinderName>();
    std::shared_ptr<service_doubles::FixedVolumeNames> volumeNames =
        std::make_shared<service_doubles::FixedVolumeNames>();
    std::shared_ptr<service_doubles::RecordingPreparer> preparer =
        std::make_shared<service_doubles::RecordingPreparer>();
    // Held by pointer because build replaces it, and declared last so that it is gone before the
    // doubles are.
    std::unique_ptr<SMBMountService> service;
};

// The limit for the tool route is 900 bytes: 900 go to the tool, 901 to the native connector. A
// tab or a line feed also means the native connector, however short the password is. A custom
// volume name comes before both rules, which is why its case uses 901 bytes and still expects the
// finder route.
TEST_F(SMBMountServiceTest, EachPasswordTakesItsRouteAndTheResultIsTheVerifiedTableRecord) {
    struct Case {
        const char* what;
        std::string password;
        std::optional<std::string> finderName;
        const char* route;
    } const cases[] = {
        {"900 bytes", std::string(900, 'p'), {}, "tool"},
        {"901 bytes", std::string(901, 'p'), {}, "native"},
        {"tab", "pass\tword", {}, "native"},
        {"line feed", "pass\nword", {}, "native"},
        {"Volume name", std::string(901, 'p'), "Films", "finder"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each round gets its own share, Share0 to Share4. A mount left in the table by an earlier
        // round therefore does not count as this share being mounted already, which would end the
        // mount before any route is chosen.
        Share share = mountAtShare("Share" + std::to_string(index++));
        share.finderName = c.finderName;
        credentials->save(SecretString(c.password), share.id);
        volumeNames->name = c.finderName;
        std::string used;
        // The three handlers are set anew in each round because they refer to this round's share
        // and to used. Each one would complete the mount, so a wrong choice of route shows up not
        // as a failed mount but as the wrong word in used.
        runner->handler = [&](const RunnerCall& call, std::stop_token) {
            used = "tool";
            EXPECT_EQ(call.executable, ToolPaths::current().mountSmbfs);
            EXPECT_EQ(call.arguments, (std::vector<std::string>{"//alice@nas/" + share.shareName,
                                                                *share.mountAtPath}));
            EXPECT_EQ(call.secret, SecretString(c.password));
            EXPECT_EQ(call.timeout, 35);
            return mountedBy(share);
        };
        native->handler = [&](const NativeCall& call, std::stop_token) {
            used = "native";
            EXPECT_EQ(call.url, "smb://nas/" + share.shareName);
            EXPECT_EQ(call.credential->account, "alice");
            EXPECT_EQ(call.credential->password, SecretString(c.password));
            EXPECT_EQ(call.path, share.mountAtPath);
            EXPECT_FALSE(call.test);
            EXPECT_EQ(call.timeout, 40);
            mountInTable(share);
            return std::vector<std::string>{};
        };
        finderName->handler = [&](const FinderNameCall& call) {
            used = "finder";
            EXPECT_EQ(call.password, SecretString(c.password));
            EXPECT_EQ(call.path, *share.mountAtPath);
            EXPECT_EQ(call.finderName, "Films");
            EXPECT_EQ(call.timeout, 40);
            mountInTable(share);
        };

        // The handlers return no record. The path, the identifier "0:77" and the user name checked
        // below come from the row that the handler put into the table.
        const MountRecord record = service->mount(share, {});
        EXPECT_EQ(used, c.route) << c.what;
        EXPECT_EQ(record.path, *share.mountAtPath) << c.what;
        EXPECT_EQ(record.identifier, "0:77") << c.what;
        EXPECT_EQ(record.username, "alice") << c.what;
    }
}

// The address "//guest:@nas/Media" has an empty password after the colon, and -N tells the tool
// not to ask for one. The call therefore carries no secret, and the password saved by mountAtShare
// must stay unread.
TEST_F(SMBMountServiceTest, AGuestShareRunsTheToolWithGuestArgumentsAndNeverAsksTheStore) {
    Share share = mountAtShare();
    share.connectAs = ShareConnectAs::guest;
    share.username = "guest";
    runner->handler = [&](const RunnerCall& call, std::stop_token) {
        EXPECT_EQ(call.arguments,
                  (std::vector<std::string>{"-N", "//guest:@nas/Media", *share.mountAtPath}));
        EXPECT_FALSE(call.secret.has_value());
        return mountedBy(share);
    };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    EXPECT_EQ(credentials->reads(), 0);
    EXPECT_EQ(runner->calls().size(), 1u);

    // A refused guest: the tool's sign-in failure, then the native attempt as guest.
    table->removePath(*share.mountAtPath);
    // The mount of the first half has just been taken out of the table; with it still there, the
    // next call would return it without running the tool. The output is recognised as a sign-in
    // failure, which is what leads to the native attempt.
    runner->handler = [](const RunnerCall&, std::stop_token) {
        return SecureProcessResult{77, "mount_smbfs: Authentication error", false, false};
    };
    native->handler = [](const NativeCall& call, std::stop_token) -> std::vector<std::string> {
        EXPECT_FALSE(call.credential);
        throw MountFailure(ConnectionEventReason::authentication, "Refused.", std::nullopt, 80);
    };
    // The connector's text "Refused." is replaced by advice that fits a guest, while its error
    // number 80 is kept and added at the end.
    const Thrown refused =
        thrownBy([&] { service->mount(share, MountInteraction::automatic, {}); });
    EXPECT_EQ(refused.reason, ConnectionEventReason::authentication);
    EXPECT_EQ(refused.text,
              "The server does not allow guest access. Choose Registered User and enter an "
              "account. (errno 80)");
    EXPECT_EQ(credentials->reads(), 0);
}

// The identifier "0:5" differs from the helper's usual "0:77", so the result can only be the row
// that was there beforehand. The search in the table must come before reading the password,
// preparing folders and choosing a route, or one of the checks below finds a call.
TEST_F(SMBMountServiceTest, AShareAlreadyMountedIsReturnedWithoutPasswordFoldersOrRoute) {
    const Share share = mountAtShare();
    mountInTable(share, "0:5");
    const MountRecord record = service->mount(share, MountInteraction::automatic, {});
    EXPECT_EQ(record.identifier, "0:5");
    EXPECT_EQ(credentials->reads(), 0);
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(preparer->calls().empty());
}

// The same gap is reported in two forms: a manual mount throws a PondrixError with a short
// instruction, an automatic one a MountFailure whose reason can be acted on without reading the
// text.
TEST_F(SMBMountServiceTest, AMissingPasswordFailsByInteraction) {
    Share share = mountAtShare();
    credentials->remove(share.id);
    const Thrown manual = thrownBy([&] { service->mount(share, {}); });
    EXPECT_EQ(manual.kind, "PondrixError");
    EXPECT_EQ(manual.text, "Save a password before mounting this share.");
    const Thrown automatic =
        thrownBy([&] { service->mount(share, MountInteraction::automatic, {}); });
    EXPECT_EQ(automatic.kind, "MountFailure");
    EXPECT_EQ(automatic.reason, ConnectionEventReason::credentialsUnavailable);
    EXPECT_EQ(automatic.text,
              "No password is saved for this share. Choose Edit… and enter it under Password.");
    // One read for each attempt, in the order of the two calls. The automatic mount must use the
    // noninteractive policy.
    EXPECT_EQ(credentials->accesses(),
              (std::vector<CredentialAccessPolicy>{CredentialAccessPolicy::interactive,
                                                   CredentialAccessPolicy::noninteractive}));
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(SMBMountServiceTest, ToolFailuresAreJudgedByTheMountTable) {
    const Share share = mountAtShare();
    // Non-zero status, yet the share is mounted: success.
    runner->handler = [&](const RunnerCall&, std::stop_token) {
        // The row is added before the failing status 64 is returned. The service must look at the
        // table even after a failure, or it would report an error for a volume that is mounted.
        mountInTable(share);
        return SecureProcessResult{64, "mount_smbfs: something odd", true, false};
    };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    table->removePath(*share.mountAtPath);

    // Empty output and status 32, not mounted: the not-mounted message around the fallback.
    runner->handler = [](const RunnerCall&, std::stop_token) {
        return SecureProcessResult{32, "", true, false};
    };
    const Thrown manual = thrownBy([&] { service->mount(share, {}); });
    EXPECT_EQ(manual.kind, "PondrixError");
    EXPECT_EQ(manual.text, "Could not mount this share at " + *share.mountAtPath +
                               ". The SMB mount command failed (32).");

    runner->handler = [](const RunnerCall&, std::stop_token) {
        return SecureProcessResult{68, "mount_smbfs: server connection failed: Host is down", true,
                                   false};
    };
    // An automatic mount also sorts the tool's output into a reason: "Host is down" becomes
    // serverUnavailable. The tool's own words are kept and follow the sentence that names the
    // folder.
    const Thrown automatic =
        thrownBy([&] { service->mount(share, MountInteraction::automatic, {}); });
    EXPECT_EQ(automatic.reason, ConnectionEventReason::serverUnavailable);
    EXPECT_EQ(automatic.text, "Could not mount this share at " + *share.mountAtPath +
                                  ". mount_smbfs: server connection failed: Host is down");

    // The tool ended without a mount although it reported success.
    runner->handler = [](const RunnerCall&, std::stop_token) { return SecureProcessResult{}; };
    EXPECT_EQ(thrownBy([&] { service->mount(share, {}); }).text,
              "Could not mount this share at " + *share.mountAtPath +
                  ". The connector finished, but the requested share was not found in the mount "
                  "table.");
    // None of these results is a sign-in failure, so the native connector must not have been tried
    // as a second route.
    EXPECT_EQ(native->calls().size(), 0u);
}

// Another password route is worth trying only when the tool says that the sign-in failed. The
// native connector then gets exactly one attempt with the same password, and its result is final.
TEST_F(SMBMountServiceTest, AnAuthenticationFailureOfTheToolGetsOneNativeAttempt) {
    const Share share = mountAtShare();
    // The output holds the account, the server, blank lines and the saved password "secret". The
    // command output kept with the failure must have lost the password and the line breaks and be
    // at most 200 bytes long.
    const std::string output =
        "mount_smbfs: server rejected the connection: LOGON_FAILURE for "
        "alice on nas\n\n   secret shown   \n";
    runner->handler = [&](const RunnerCall&, std::stop_token) {
        return SecureProcessResult{77, output, true, false};
    };
    native->handler = [&](const NativeCall&, std::stop_token) -> std::vector<std::string> {
        throw MountFailure(ConnectionEventReason::authentication, "Native sign-in refused.");
    };
    const Thrown refused = thrownBy([&] { service->mount(share, {}); });
    // Other tool failures of a manual mount arrive as a PondrixError. A refused sign-in stays a
    // MountFailure, so its reason and the tool's output are not lost.
    EXPECT_EQ(refused.kind, "MountFailure");
    EXPECT_EQ(refused.reason, ConnectionEventReason::authentication);
    ASSERT_TRUE(refused.commandOutput.has_value());
    EXPECT_EQ(refused.commandOutput->find("secret"), std::string::npos);
    EXPECT_EQ(refused.commandOutput->find('\n'), std::string::npos);
    EXPECT_LE(refused.commandOutput->size(), 200u);
    EXPECT_EQ(native->calls().size(), 1u);
    EXPECT_EQ(native->calls()[0].credential->password, SecretString("secret"));

    // The native attempt succeeds: the mount is verified and returned.
    native->handler = [&](const NativeCall&, std::stop_token) {
        mountInTable(share);
        return std::vector<std::string>{};
    };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    // Two calls each: the second mount started with the tool again and came to the connector only
    // after the tool's refusal. The service does not remember the earlier failure as a reason to
    // skip the tool.
    EXPECT_EQ(native->calls().size(), 2u);
    EXPECT_EQ(runner->calls().size(), 2u);
}

// The guard against parallel work belongs to a share, not to the service. Two shares are held
// inside the tool at once, and further calls for the first one must be refused without waiting.
TEST_F(SMBMountServiceTest, SecondMountOrTestOfOneShareIsBusyWhileOtherSharesRunAlongside) {
    const Share first = mountAtShare("First");
    const Share second = mountAtShare("Second");
    // Atomic because the handler runs on the two mounting threads while the test thread reads
    // running and sets release.
    std::atomic<int> running = 0;
    std::atomic<bool> release = false;
    runner->handler = [&](const RunnerCall& call, std::stop_token) {
        ++running;
        while (!release) std::this_thread::sleep_for(1ms);
        // The second argument is the mount folder, which tells the handler whose mount it is
        // playing. The different identifiers show later that each caller got the record of its own
        // share.
        mountInTable(call.arguments[1] == *first.mountAtPath ? first : second,
                     call.arguments[1] == *first.mountAtPath ? "0:1" : "0:2");
        return SecureProcessResult{};
    };
    auto one = std::async(std::launch::async, [&] { return service->mount(first, {}); });
    auto two = std::async(std::launch::async, [&] { return service->mount(second, {}); });
    // A future from std::async waits for its thread when it is destroyed. This object is declared
    // after both futures and so is destroyed before them: if an assertion ends the test early, the
    // flag is set first and the threads can finish. Declared earlier, it would leave the test
    // hanging.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } const releaseOnExit{release};
    // Both shares are inside the tool at once: mounts of different shares do not wait.
    for (int i = 0; i < 500 && running < 2; ++i) std::this_thread::sleep_for(10ms);
    // The loop above waits at most 500 times 10 ms, about five seconds. The assertion stops the
    // test here because the checks below mean nothing unless both shares are really inside the
    // tool.
    ASSERT_EQ(running, 2);

    const Thrown manual = thrownBy([&] { service->mount(first, {}); });
    EXPECT_EQ(manual.kind, "PondrixError");
    EXPECT_EQ(manual.text, busyText);
    const Thrown automatic =
        thrownBy([&] { service->mount(first, MountInteraction::automatic, {}); });
    EXPECT_EQ(automatic.kind, "MountFailure");
    EXPECT_EQ(automatic.reason, ConnectionEventReason::busy);
    EXPECT_EQ(automatic.text, busyText);
    // A connection test shares the guard with mounting but reports the refusal as a failed result
    // and does not throw.
    EXPECT_EQ(service->testConnection(first, SecretString("x"), {}),
              (ConnectionTestResult{TestOutcome::failed, busyText, {}}));

    release = true;
    EXPECT_EQ(one.get().identifier, "0:1");
    EXPECT_EQ(two.get().identifier, "0:2");
    // Still two runs: the three refused calls did not reach the tool.
    EXPECT_EQ(runner->calls().size(), 2u);
    // The guard was released: the share can be mounted (and is found mounted) again.
    EXPECT_EQ(service->mount(first, {}).identifier, "0:1");
}

// Unlike mounting, folder preparation is guarded for the whole service: music is refused while
// media is being prepared, although the two have nothing in common.
TEST_F(SMBMountServiceTest, OnlyOneFolderPreparationWaitsForTheDaemonAtATime) {
    // Neither share has a Mount At folder, so their folders belong below Volumes, where the
    // service may have missing ones created. A chosen Mount At folder is treated differently, as
    // the end of this test shows.
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    const Share music(Uuid::random(), "Music", "nas", "Music", "alice", "Music", false);
    std::atomic<bool> inDaemon = false;
    std::atomic<bool> release = false;
    // Plays the daemon: it waits for release and then creates the requested folders. The mkdir
    // matters, since the service checks the folders itself after the reply.
    preparer->handler = [&](const std::vector<std::string>& paths) {
        inDaemon = true;
        while (!release) std::this_thread::sleep_for(1ms);
        for (const std::string& path : paths) ::mkdir(path.c_str(), 0700);
    };
    auto first = std::async(std::launch::async, [&] { service->prepareDirectories({media}, {}); });
    // Destroyed before the future above, so an early end of the test releases the waiting thread
    // before the future waits for it.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } const releaseOnExit{release};
    for (int i = 0; i < 500 && !inDaemon; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(inDaemon);
    const Thrown second = thrownBy([&] { service->prepareDirectories({music}, {}); });
    EXPECT_EQ(second.kind, "PondrixError");
    EXPECT_EQ(second.text, "Mount folders are already being prepared.");
    // An empty list never touches the flag.
    EXPECT_EQ(thrownBy([&] { service->prepareDirectories({}, {}); }).kind, "none");
    release = true;
    first.get();
    // Only the first request was recorded; the refused one and the empty list asked for nothing.
    EXPECT_EQ(preparer->calls(),
              (std::vector<std::vector<std::string>>{{folder / "Volumes/Media"}}));

    // The flag is clear again, also after a failure: the daemon's reply is not confirmed.
    preparer->handler = [](const std::vector<std::string>&) {};
    EXPECT_EQ(thrownBy([&] { service->prepareDirectories({music}, {}); }).text,
              "Mount folder creation was not confirmed: " + (folder / "Volumes/Music") + ".");
    preparer->handler = [](const std::vector<std::string>& paths) {
        for (const std::string& path : paths) ::mkdir(path.c_str(), 0700);
    };
    // The same request that has just failed now succeeds, which shows that the failure did not
    // leave the guard set.
    service->prepareDirectories({music}, {});
    EXPECT_TRUE(fs::is_directory(folder / "Volumes/Music"));

    // Shares whose folders exist, or that are mounted at them, ask the daemon for nothing: a
    // Mount At folder elsewhere that is missing would fail the check, but the share is mounted.
    const Share mounted = mountAtShare("Mounted");
    fs::remove(*mounted.mountAtPath);
    mountInTable(mounted);
    service->prepareDirectories({media, music, mounted}, {});
    // The three calls are the one for media, the unconfirmed one for music and the successful one
    // for music. The last request, with all three shares, added none.
    EXPECT_EQ(preparer->calls().size(), 3u);
    table->removePath(*mounted.mountAtPath);
    // With the mount gone the missing folder matters again. A Mount At folder is the user's
    // choice, so its absence is an error and it is not created through the daemon.
    EXPECT_EQ(thrownBy([&] { service->prepareDirectories({mounted}, {}); }).text,
              "Selected mount folder must already exist: " + *mounted.mountAtPath + ".");
}

// Without the table the service cannot tell which folders are already in use, so it must stop
// before asking for any. A manual call passes on the table's own error, an automatic one gives a
// reason and advice.
TEST_F(SMBMountServiceTest, AnUnreadableMountTableFailsPreparationByInteraction) {
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    table->setFailing(true);
    const Thrown automatic =
        thrownBy([&] { service->prepareDirectories({media}, MountInteraction::automatic, {}); });
    EXPECT_EQ(automatic.reason, ConnectionEventReason::mountStatusUnavailable);
    EXPECT_EQ(automatic.text, "Unable to inspect mount folders. Refresh mount status.");
    EXPECT_EQ(thrownBy([&] { service->prepareDirectories({media}, {}); }).text,
              "Unable to read the system mount table.");
    EXPECT_TRUE(preparer->calls().empty());
}

TEST_F(SMBMountServiceTest, TheFinderNameGateComesBeforeTheMountTable) {
    Share share = mountAtShare();
    share.finderName = "Films";
    parts.finderNameSupportOverride =
        FinderNameSupport{false, false, "Custom volume names are not available on this system."};
    // The support value was replaced after the fixture had built its service, so a new one is
    // needed for the gate to see it.
    build();
    const int reads = table->reads();
    const Thrown thrown = thrownBy([&] { service->mount(share, {}); });
    EXPECT_EQ(thrown.reason, ConnectionEventReason::configuration);
    EXPECT_EQ(thrown.text, "Custom volume names are not available on this system.");
    // The count is the same as before the call: a share that this system cannot mount as
    // configured is refused before the table is read.
    EXPECT_EQ(table->reads(), reads);
}

TEST_F(SMBMountServiceTest, ThisSystemRefusesACustomVolumeNameBeforeAnythingStarts) {
    // The service as the application builds it: the gate reads the running system's support.
    parts.finderNameSupportOverride.reset();
    build();
    Share share = mountAtShare();
    share.finderName = "Films";
    // Read from the running system so that its wording need not be repeated here. The test expects
    // a system that refuses custom volume names; on one that supports them, the mounts below would
    // get past the gate.
    const std::string explanation = FinderNameSupport::current().explanation;
    // A refusal by configuration is a MountFailure for both kinds of caller, unlike the missing
    // password, which a manual mount reports as a PondrixError.
    for (const MountInteraction interaction :
         {MountInteraction::manual, MountInteraction::automatic}) {
        const Thrown thrown = thrownBy([&] { service->mount(share, interaction, {}); });
        EXPECT_EQ(thrown.kind, "MountFailure");
        EXPECT_EQ(thrown.reason, ConnectionEventReason::configuration);
        EXPECT_EQ(thrown.text, explanation);
    }
    EXPECT_TRUE(finderName->calls().empty());
    EXPECT_TRUE(preparer->calls().empty());
    EXPECT_TRUE(runner->calls().empty());
    // The same share without its custom name mounts by the usual route.
    share.finderName.reset();
    runner->handler = [&](const RunnerCall&, std::stop_token) { return mountedBy(share); };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    EXPECT_TRUE(finderName->calls().empty());
}

// An error from the connector is not the last word either. The first handler adds the row and then
// throws, and the mount still counts, because the table shows the requested volume. The second
// throws without a row, and the failure is reported.
TEST_F(SMBMountServiceTest, AFinderNameConnectorFailureThatLeftTheVolumeMountedIsSuccess) {
    Share share = mountAtShare();
    share.finderName = "Films";
    volumeNames->name = "Films";
    finderName->handler = [&](const FinderNameCall&) {
        mountInTable(share);
        throw MountFailure(ConnectionEventReason::unknown, "The helper lost its reply.");
    };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    table->removePath(*share.mountAtPath);
    finderName->handler = [](const FinderNameCall&) {
        throw MountFailure(ConnectionEventReason::serverUnavailable, "The server is down.");
    };
    // The connector's reason passes through unchanged, while its text is placed after the sentence
    // that names the folder.
    const Thrown thrown = thrownBy([&] { service->mount(share, MountInteraction::automatic, {}); });
    EXPECT_EQ(thrown.reason, ConnectionEventReason::serverUnavailable);
    EXPECT_EQ(thrown.text,
              "Could not mount this share at " + *share.mountAtPath + ". The server is down.");
}

// Going on without the table could mount a share a second time, so the mount stops before the
// tool. currentMounts must fail with the same text and not return an empty list, which would read
// as "nothing is mounted".
TEST_F(SMBMountServiceTest, AnUnreadableMountTableFailsTheMountByInteraction) {
    const Share share = mountAtShare();
    table->setFailing(true);
    const Thrown automatic =
        thrownBy([&] { service->mount(share, MountInteraction::automatic, {}); });
    EXPECT_EQ(automatic.reason, ConnectionEventReason::mountStatusUnavailable);
    const Thrown manual = thrownBy([&] { service->mount(share, {}); });
    EXPECT_EQ(manual.kind, "PondrixError");
    EXPECT_EQ(manual.text, "Unable to read the system mount table.");
    EXPECT_EQ(thrownBy([&] { service->currentMounts({}); }).text, manual.text);
    EXPECT_TRUE(runner->calls().empty());
}

// The stop is requested before the call, so the result does not depend on timing. Cancellation
// keeps its own type even for an automatic mount and is not turned into a MountFailure.
TEST_F(SMBMountServiceTest, CancellationStopsBeforeTheToolRuns) {
    const Share share = mountAtShare();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(thrownBy([&] {
                  service->mount(share, MountInteraction::automatic, stop.get_token());
              }).kind,
              "Cancellation");
    EXPECT_TRUE(runner->calls().empty());
}

// ---- Unmount ----

class SMBMountServiceUnmountTest : public SMBMountServiceTest {
  protected:
    // Gives the record a caller would have selected, with the identifier "0:42". It takes the
    // first entry, so the table must hold no other SMB mount. The path is only text in the
    // scripted table; no folder exists there.
    MountRecord mounted() {
        table->addSMB("/Volumes/Media", "//alice@nas/Media", "0:42");
        return service->currentMounts({}).at(0);
    }
};

// The exit status does not settle the result: status 1 with the volume gone is success, and status
// 0 with the volume still there is a failure. When the volume stays, the output picks the error:
// "busy" in any letter case or "dissented" means busy, other text is passed on as it is, and empty
// output falls back to a sentence with the path.
TEST_F(SMBMountServiceUnmountTest, TheMountTableAloneDecidesSuccess) {
    struct Case {
        const char* what;
        bool force;
        int status;
        std::string output;
        bool removes;
        std::string kind;
        std::string text;
    } const cases[] = {
        {"gone with status 0", false, 0, "", true, "none", ""},
        {"gone despite a failing status", true, 1, "Unmount failed", true, "none", ""},
        {"stays, in use", false, 1, "Volume Media is BUSY", false, "PondrixError.busy",
         "/Volumes/Media"},
        {"stays, dissented", false, 1,
         "Unmount of Media failed: at least one volume could not be "
         "unmounted; dissented by PID 4",
         false, "PondrixError.busy", "/Volumes/Media"},
        {"stays, other output", false, 1, "Something else went wrong", false, "PondrixError",
         "Something else went wrong"},
        {"stays, no output", false, 0, "", false, "PondrixError",
         "The volume remains mounted at /Volumes/Media."},
    };
    for (const Case& c : cases) {
        // Cases in which the volume stays leave their row behind, so it is removed before mounted
        // adds a new one.
        table->removePath("/Volumes/Media");
        const MountRecord record = mounted();
        // The table double keeps its list of releases across cases, so the handler compares with
        // the count taken here and expects exactly one more.
        const std::size_t released = table->released().size();
        runner->handler = [&](const RunnerCall& call, std::stop_token) {
            EXPECT_EQ(call.executable, ToolPaths::current().diskutil);
            EXPECT_EQ(call.timeout, 75);
            EXPECT_FALSE(call.secret);
            // Whatever the reader put into the volume was taken away before the tool ran.
            EXPECT_EQ(table->released().size(), released + 1) << c.what;
            EXPECT_EQ(table->released().back(), "/Volumes/Media") << c.what;
            if (c.removes) table->removePath("/Volumes/Media");
            return SecureProcessResult{c.status, c.output, false, false};
        };
        const Thrown thrown = thrownBy([&] { service->unmount(record, c.force, {}); });
        EXPECT_EQ(thrown.kind, c.kind) << c.what;
        EXPECT_EQ(thrown.text, c.text) << c.what;
        // Checked after the call, as the handler runs for both forms. Force adds one word between
        // the command and the path.
        EXPECT_EQ(runner->calls().back().arguments,
                  c.force ? (std::vector<std::string>{"unmount", "force", "/Volumes/Media"})
                          : (std::vector<std::string>{"unmount", "/Volumes/Media"}))
            << c.what;
    }
}

// The record keeps the identifier "0:42" while the table changes under it. An absent volume is
// success, "0:43" at the same path is a changed mount, and a tmpfs there is a different volume.
// Comparing the path alone would unmount something the user did not select.
TEST_F(SMBMountServiceUnmountTest, ChecksTheSelectedVolumeBeforeStartingAnything) {
    const MountRecord record = mounted();
    table->removePath("/Volumes/Media");
    // Already gone: success without a process.
    EXPECT_EQ(thrownBy([&] { service->unmount(record, false, {}); }).kind, "none");
    // Remounted meanwhile (another identifier).
    table->addSMB("/Volumes/Media", "//alice@nas/Media", "0:43");
    EXPECT_EQ(thrownBy([&] { service->unmount(record, false, {}); }).text,
              "This mount changed since it was selected. Refresh mount status before unmounting.");
    // Another file system at the path.
    table->removePath("/Volumes/Media");
    table->add({"/Volumes/Media", "tmpfs", "tmpfs", "0:44"});
    EXPECT_EQ(thrownBy([&] { service->unmount(record, false, {}); }).text,
              "A different volume now occupies this path. Refresh mount status.");
    EXPECT_TRUE(runner->calls().empty());
}

// After the runner throws, the table is read again. In the first half "0:42" is still mounted, so
// the timeout is reported. In the second half the path is occupied by "0:50", which is another
// mount, so the selected one is gone and the error is dropped.
TEST_F(SMBMountServiceUnmountTest, ARunnerFailureCountsOnlyWhileTheVolumeStays) {
    const MountRecord record = mounted();
    runner->handler = [&](const RunnerCall&, std::stop_token) -> SecureProcessResult {
        throw MountFailure(ConnectionEventReason::timedOut, "The SMB command timed out.");
    };
    EXPECT_EQ(thrownBy([&] { service->unmount(record, false, {}); }).reason,
              ConnectionEventReason::timedOut);
    runner->handler = [&](const RunnerCall&, std::stop_token) -> SecureProcessResult {
        table->removePath("/Volumes/Media");
        table->addSMB("/Volumes/Media", "//alice@nas/Media", "0:50");  // a new volume there
        throw MountFailure(ConnectionEventReason::timedOut, "The SMB command timed out.");
    };
    EXPECT_EQ(thrownBy([&] { service->unmount(record, false, {}); }).kind, "none");
}

// ---- Connection test ----

class SMBMountServiceConnectionTest : public SMBMountServiceTest {
  protected:
    // The listing tool's table with (name, type) rows, as share discovery reads it.
    static std::string viewTable(const std::vector<std::pair<std::string, std::string>>& rows) {
        // The heading sets the columns: "Share" and 43 spaces make 48 characters, so the type
        // starts at column 48. "Media" is likewise followed by 43 spaces and then "Disk" with 4
        // more.
        std::string text =
            "Share" + std::string(43, ' ') + "Type    Comments\r\n" + std::string(31, '-') + "\r\n";
        for (const auto& [name, type] : rows) {
            std::string line = name;
            // Pads to 48 characters but never cuts: a longer name keeps its length and pushes the
            // type to the right.
            line.resize(std::max<std::size_t>(line.size(), 48), ' ');
            // The padding is computed with unsigned numbers, so a type may have at most 8
            // characters.
            text += line + type + std::string(8 - type.size(), ' ') + "\r\n";
        }
        // The count in the last line has to match the rows, because the reader refuses a table
        // whose count is wrong. Tests of that rule change the text afterwards.
        return text + "\r\n" + std::to_string(rows.size()) + " shares listed\r\n";
    }

    fs::path temporary() const { return fs::path(folder / "tmp"); }
    // The service makes its test folders below this one and nothing else writes here, so any entry
    // means that a test folder was left.
    bool testFolderLeft() const { return !fs::is_empty(temporary()); }

    // The native connector mounts the test volume; the unmount tool removes it.
    void nativeMountsTestVolume(const Share& share) {
        // The share is captured by value because the handler stays in use after this helper has
        // returned, when the reference parameter may no longer be valid.
        native->handler = [&, share](const NativeCall& call, std::stop_token) {
            table->addSMB(*call.path, "//" + share.username + "@nas/" + share.shareName, "0:90");
            // The trailing slash makes the answer differ from the requested path as text, though
            // it is the same folder. The service must still accept it as the volume it asked for.
            return std::vector<std::string>{*call.path + "/"};
        };
        runner->handler = [&](const RunnerCall& call, std::stop_token) {
            // Only an unmount changes the table, and the path is its last argument with or without
            // force. Tests that also need a listing wrap this handler.
            if (call.arguments.at(0) == "unmount") table->removePath(call.arguments.back());
            return SecureProcessResult{};
        };
    }
};

// The listing can answer for the passwords the mount tool could take, so the limit of 900 bytes is
// the same as for mounting. An entered password wins over the saved one, but an empty entry counts
// as none. Failures come back as results with the tool's text, or with the status when there is no
// text: 3 gives "The connection check failed (3)."
TEST_F(SMBMountServiceConnectionTest, TheListingAnswersForPrintablePasswordsUpToNineHundredBytes) {
    Share share = mountAtShare();
    struct Case {
        const char* what;
        std::optional<std::string> override;
        std::string saved;
        SecureProcessResult result;
        ConnectionTestResult expected;
        std::string typed;
    } const cases[] = {
        {"listed in other case",
         "typed",
         "saved",
         {0, viewTable({{"MEDIA", "Disk"}, {"IPC$", "IPC"}}), true, false},
         {TestOutcome::connected, "Connected. The share is available.", {}},
         "typed"},
        {"empty entry falls back to saved",
         "",
         "saved",
         {0, viewTable({{"Other", "Disk"}}), true, false},
         {TestOutcome::shareNotFound,
          "Authenticated, but the named share was not listed by the server.",
          {}},
         "saved"},
        {"900 bytes stays with the listing",
         std::string(900, 'x'),
         "saved",
         {0, viewTable({{"Media", "Disk"}}), true, false},
         {TestOutcome::connected, "Connected. The share is available.", {}},
         std::string(900, 'x')},
        {"failure with output",
         std::nullopt,
         "saved",
         {68, "smbutil: server connection failed: No route to host", true, false},
         {TestOutcome::failed, "smbutil: server connection failed: No route to host", {}},
         "saved"},
        {"failure without output",
         std::nullopt,
         "saved",
         {3, "", true, false},
         {TestOutcome::failed, "The connection check failed (3).", {}},
         "saved"},
    };
    for (const Case& c : cases) {
        credentials->save(SecretString(c.saved), share.id);
        runner->handler = [&](const RunnerCall& call, std::stop_token) {
            EXPECT_EQ(call.executable, ToolPaths::current().smbutil);
            EXPECT_EQ(call.arguments, (std::vector<std::string>{"view", "-f", "//alice@nas"}));
            EXPECT_EQ(call.secret, SecretString(c.typed)) << c.what;
            EXPECT_EQ(call.timeout, 35);
            return c.result;
        };
        std::optional<SecretString> override;
        // An absent entry and an empty one are different inputs, and the cases cover both; each
        // must end with the saved password.
        if (c.override) override = SecretString(*c.override);
        EXPECT_EQ(service->testConnection(share, override, {}), c.expected) << c.what;
    }
    EXPECT_TRUE(native->calls().empty());

    // With nothing saved and nothing entered there is no password to try, so the result asks for
    // one and no tool is needed.
    credentials->remove(share.id);
    EXPECT_EQ(service->testConnection(share, SecretString(""), {}),
              (ConnectionTestResult{
                  TestOutcome::failed, "Enter a password to test the connection.", {}}));
}

TEST_F(SMBMountServiceConnectionTest, TheListingIsReadAsStrictlyAsShareDiscoveryReadsIt) {
    // Several names contain the word of a type, and one begins with spaces. A reader that looks
    // for such words or trims the line would report shares that do not exist; names have to be
    // read by column.
    const std::string table = viewTable({{"Backup Disk", "Disk"},
                                         {"Team disk 2", "Disk"},
                                         {"Shared Printer Drivers", "Disk"},
                                         {"  Spaced", "Disk"},
                                         {"Laser", "Printer"}});
    std::string blanks = viewTable({{"Media", "Disk"}});
    // Puts 4000 spaces in front of the only row. The reader must refuse the line, and do so
    // quickly, which the time limit below checks.
    blanks.insert(blanks.find("Media"), std::string(4000, ' '));
    std::string miscounted = table;
    // The table has five rows; its last line now claims four.
    miscounted.replace(miscounted.find("5 shares"), 1, "4");
    struct Case {
        std::string shareName;
        std::string listing;
        TestOutcome expected;
    } const cases[] = {
        {"Backup Disk", table, TestOutcome::connected},
        {"team DISK 2", table, TestOutcome::connected},
        {"Shared Printer Drivers", table, TestOutcome::connected},
        {"  Spaced", table, TestOutcome::connected},
        {"laser", table, TestOutcome::connected},
        // Only "Backup Disk" exists: "Backup" is not a share of this server.
        {"Backup", table, TestOutcome::shareNotFound},
        {"Spaced", table, TestOutcome::shareNotFound},
        {"Team", table, TestOutcome::shareNotFound},
        // A table the reader refuses confirms nothing.
        {"Backup Disk", miscounted, TestOutcome::shareNotFound},
        {"Media", blanks, TestOutcome::shareNotFound},
    };
    for (const Case& c : cases) {
        // The share name is changed only after the helper has made the share, so the folder stays
        // "Media" in each round and names with spaces do not become folders.
        Share share = mountAtShare();
        share.shareName = c.shareName;
        credentials->save(SecretString("saved"), share.id);
        runner->handler = [&](const RunnerCall&, std::stop_token) {
            return SecureProcessResult{0, c.listing, true, false};
        };
        ConnectionTestResult result;
        // Measures processor time, not elapsed time, so a busy machine does not fail the test,
        // while a search that grows out of hand on the long line does.
        const auto cost =
            testing::cpuTimeOf([&] { result = service->testConnection(share, {}, {}); });
        EXPECT_EQ(result.outcome, c.expected) << c.shareName;
        EXPECT_LT(cost.count(), 1.0) << c.shareName;
    }
}

TEST_F(SMBMountServiceConnectionTest, AGuestIsListedWithoutASecretAndIgnoresTheEnteredPassword) {
    Share share = mountAtShare();
    share.connectAs = ShareConnectAs::guest;
    runner->handler = [&](const RunnerCall& call, std::stop_token) {
        // The user name of this share is still "alice", so the "guest" in the address must come
        // from the kind of account and not from the user name field.
        EXPECT_EQ(call.arguments, (std::vector<std::string>{"view", "-g", "-N", "//guest@nas"}));
        EXPECT_FALSE(call.secret);
        return SecureProcessResult{0, viewTable({{"Media", "Disk"}}), false, false};
    };
    EXPECT_EQ(service->testConnection(share, SecretString("typed"), {}).outcome,
              TestOutcome::connected);
    EXPECT_EQ(credentials->reads(), 0);
}

// A connection test moves on to a real mount when the listing cannot prove the password: it is
// unsuitable for the tool, the tool answered without asking for it, or the tool reported a failed
// sign-in. The volume goes into a folder of its own and is unmounted afterwards, and both folders
// are removed.
TEST_F(SMBMountServiceConnectionTest, TheNativeTestMountsInAPrivateFolderAndLeavesNothingBehind) {
    const Share share = mountAtShare();
    struct Case {
        const char* what;
        std::string password;
        SecureProcessResult listing;
        bool listed;
    } const cases[] = {
        {"901 bytes", std::string(901, 'p'), {}, false},
        {"tab", "pass\tword", {}, false},
        {"tool never asked", "secret", {0, "Media Disk\n", false, false}, true},
        {"authentication failure",
         "secret",
         {1, "smbutil: Authentication error", true, false},
         true},
    };
    for (const Case& c : cases) {
        nativeMountsTestVolume(share);
        // Copied before the handler is replaced and then captured by value. Calling
        // runner->handler from inside the new handler would call that handler itself without end.
        const auto unmountAndList = runner->handler;
        runner->handler = [&, unmountAndList](const RunnerCall& call, std::stop_token stop) {
            if (call.arguments.at(0) == "view") return c.listing;
            return unmountAndList(call, stop);
        };
        const std::size_t before = native->calls().size();
        EXPECT_EQ(service->testConnection(share, SecretString(c.password), {}),
                  (ConnectionTestResult{TestOutcome::connected,
                                        "Connected. The share was verified with the native SMB "
                                        "connector and the temporary mount was removed.",
                                        {}}))
            << c.what;
        ASSERT_EQ(native->calls().size(), before + 1) << c.what;
        const NativeCall call = native->calls().back();
        EXPECT_TRUE(call.test);
        EXPECT_EQ(call.credential->password, SecretString(c.password));
        // The layout is a folder with the prefix "Pondrix-test-" directly below the temporary
        // folder, with "volume" inside it as the mount point. The comparison uses the canonical
        // form, so it also holds when the temporary folder is reached through a symbolic link.
        const fs::path volume(*call.path);
        EXPECT_EQ(volume.filename(), "volume");
        EXPECT_EQ(volume.parent_path().parent_path(), fs::canonical(temporary()));
        EXPECT_EQ(volume.parent_path().filename().string().rfind("Pondrix-test-", 0), 0u);
        EXPECT_FALSE(testFolderLeft()) << c.what;
        EXPECT_TRUE(table->smbMounts().empty()) << c.what;
    }
}

TEST_F(SMBMountServiceConnectionTest, FailedNativeTestsReportWhatTheyLeaveBehind) {
    Share share = mountAtShare();
    // With 901 bytes the listing is skipped, so each part of this test goes straight to the native
    // connector.
    const SecretString longPassword(std::string(901, 'p'));

    // A timed-out request keeps both folders and names the volume folder.
    native->handler = [&](const NativeCall& call, std::stop_token) -> std::vector<std::string> {
        // Checked while the connector is being called: by then the folder must already be closed
        // to everyone but its owner.
        EXPECT_EQ(fs::status(*call.path).permissions() & fs::perms::all, fs::perms::owner_all);
        throw MountFailure(ConnectionEventReason::timedOut,
                           "The native SMB connection timed out. Refresh mount status before "
                           "retrying.");
    };
    ConnectionTestResult result = service->testConnection(share, longPassword, {});
    EXPECT_EQ(result.outcome, TestOutcome::failed);
    ASSERT_TRUE(result.recoveryPath);
    EXPECT_TRUE(result.message.ends_with("; refresh mount status before removing it."));
    EXPECT_TRUE(fs::is_directory(*result.recoveryPath));
    EXPECT_EQ(fs::path(*result.recoveryPath).filename(), "volume");
    // Removes the kept folders by hand; otherwise the checks for leftovers further down would find
    // this part's folders.
    fs::remove_all(fs::path(*result.recoveryPath).parent_path());

    // The connector answers without a mount: the password is not proven; nothing is left.
    native->handler = [](const NativeCall& call, std::stop_token) {
        // Answers with the requested path but adds no row to the table. The connector's word is
        // not enough, because without a mount of its own the test would say nothing about the
        // password.
        return std::vector<std::string>{*call.path};
    };
    EXPECT_EQ(service->testConnection(share, longPassword, {}),
              (ConnectionTestResult{TestOutcome::failed,
                                    "The native connector did not create an isolated mount, so the "
                                    "entered password could not be verified.",
                                    {}}));
    EXPECT_FALSE(testFolderLeft());

    // An ordinary failure is redacted and cleans up.
    native->handler = [&](const NativeCall&, std::stop_token) -> std::vector<std::string> {
        // The error text contains the password itself, and the expected message has the mark for
        // removed text in its place.
        throw PondrixError::message("refused " + longPassword.reveal());
    };
    EXPECT_EQ(service->testConnection(share, longPassword, {}),
              (ConnectionTestResult{TestOutcome::failed, "refused [redacted]", {}}));
    EXPECT_FALSE(testFolderLeft());

    // The volume cannot be unmounted: the folder stays and is named.
    nativeMountsTestVolume(share);
    // Set after the helper, so it replaces the helper's unmounting handler. The test volume stays
    // in the table, and removing the folder could then reach into a mounted share, so the folder
    // has to be kept.
    runner->handler = [](const RunnerCall&, std::stop_token) {
        return SecureProcessResult{1, "Volume is busy", false, false};
    };
    result = service->testConnection(share, longPassword, {});
    ASSERT_TRUE(result.recoveryPath);
    EXPECT_TRUE(result.message.starts_with("Temporary test cleanup could not be verified at " +
                                           *result.recoveryPath + ". The folder is retained."))
        << result.message;
    EXPECT_TRUE(testFolderLeft());
}

// The table is read after the test folders are made but before the connector is called. At that
// point nothing can be mounted in them, so they are removed and the result names no folder to
// recover.
TEST_F(SMBMountServiceConnectionTest, AnUnreadableMountTableBeforeTheTestMountRemovesTheFolders) {
    const Share share = mountAtShare();
    table->setFailing(true);
    EXPECT_EQ(
        service->testConnection(share, SecretString(std::string(901, 'p')), {}),
        (ConnectionTestResult{TestOutcome::failed, "Unable to read the system mount table.", {}}));
    EXPECT_FALSE(testFolderLeft());
    EXPECT_TRUE(native->calls().empty());
}

}  // namespace
}  // namespace drivlet

namespace drivlet {
namespace {

// The service with this system's dialects: smbclient's listing, the FUSE unmount and a mount
// step that, like rclone's, cannot hand a refused account to the native connector.
class SMBMountServiceLinuxDialectTest : public SMBMountServiceTest {
  protected:
    // A scripted mount step that records its calls.
    struct ScriptedCommand : SMBMountCommand {
        std::function<SecureProcessResult(const std::string&)> handler;
        // Mounting and clearing write to one list, so a test can check their order as well as
        // their number.
        std::vector<std::string> calls;
        // The call is noted before the handler runs, so it is on record even if the handler
        // throws. A test that mounts must set the handler first, since calling an empty
        // std::function throws.
        SecureProcessResult mount(const Share&, const std::string& destination,
                                  const std::optional<SecretString>&, double,
                                  std::stop_token) override {
            calls.push_back("mount " + destination);
            return handler(destination);
        }
        // Only notes the call. The table's list of dead volumes stays as the test set it, so a
        // second attempt on the same folder is cleared again.
        void clearDeadMount(const std::string& destination, std::stop_token) override {
            calls.push_back("clear " + destination);
        }
        // False makes a refused sign-in final, where the base fixture's mount tool is followed by
        // the native connector.
        bool retriesWithNativeConnector() const override { return false; }
        // Like smbclient's dialect: the output read as words, the tool's own kept beside them.
        MountFailure classifyFailure(std::int32_t, std::string_view output) const override {
            // Hands on the raw output as it is. Removing the server, the account and the line
            // breaks is left to the service, which is what the test of a refused account checks.
            return MountFailure(ConnectionEventReason::authentication, "Refused.", std::nullopt,
                                std::nullopt, std::string(output));
        }
        // Gives a manual mount the same MountFailure as an automatic one, so tests with this
        // command can catch one type for both.
        std::exception_ptr manualFailure(std::int32_t status,
                                         std::string_view output) const override {
            return std::make_exception_ptr(classifyFailure(status, output));
        }
    };

    // The base constructor has already built a service with the usual tools. The three dialects
    // replace entries in parts afterwards, so the service has to be built again.
    SMBMountServiceLinuxDialectTest() {
        ToolPaths paths;
        parts.mountCommand = command;
        parts.listing = ShareListingDialect::smbclient(paths);
        parts.unmountTool = UnmountDialect::fuse(paths, [](const std::string&) { return true; });
        build();
    }

    std::shared_ptr<ScriptedCommand> command = std::make_shared<ScriptedCommand>();
};

TEST_F(SMBMountServiceLinuxDialectTest, ARefusedAccountIsFinalAndDeadVolumesAreClearedFirst) {
    const Share share = mountAtShare();
    // A volume of this account whose server died sits on the share's folder.
    table->setDead({*share.mountAtPath});
    command->handler = [](const std::string&) {
        // The output names the server and the account and has a line break in the middle, so the
        // expected text shows all three being dealt with.
        return SecureProcessResult{
            1, "session setup failed on nas\nfor alice: NT_STATUS_LOGON_FAILURE", true, false};
    };
    for (const MountInteraction interaction :
         {MountInteraction::automatic, MountInteraction::manual}) {
        try {
            service->mount(share, interaction, {});
            // Unlike FAIL, this does not leave the test, so the other kind of interaction is still
            // tried.
            ADD_FAILURE() << "mounted";
        } catch (const MountFailure& failure) {
            EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
            EXPECT_EQ(failure.message(),
                      "Could not mount this share at " + *share.mountAtPath + ". Refused.");
            // The tool's words, redacted and on one line, for the activity log.
            EXPECT_EQ(failure.commandOutput(),
                      "session setup failed on <server> for <user>: NT_STATUS_LOGON_FAILURE");
        }
    }
    EXPECT_TRUE(native->calls().empty());
    // Clearing comes before mounting in both rounds. The other order would put the new mount on
    // top of a volume whose server is gone.
    EXPECT_EQ(command->calls, (std::vector<std::string>{
                                  "clear " + *share.mountAtPath, "mount " + *share.mountAtPath,
                                  "clear " + *share.mountAtPath, "mount " + *share.mountAtPath}));

    command->handler = [&](const std::string&) { return mountedBy(share); };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
}

TEST_F(SMBMountServiceLinuxDialectTest, NoCallerSeesAVolumeBeforeItIsVerified) {
    const Share share = mountAtShare();
    const Share other = mountAtShare("Other");
    mountInTable(other, "0:78");
    // What another caller reads while the mount step has the volume in the table.
    std::vector<std::string> seen;
    // Called from inside the mount step, on the thread that is mounting. currentMounts must
    // therefore answer while a mount is under way; if it waited for the mount to end, this test
    // would hang.
    const auto readTable = [&] {
        for (const MountRecord& record : service->currentMounts({})) seen.push_back(record.path);
    };
    command->handler = [&](const std::string&) {
        mountInTable(share);
        readTable();
        // The account was refused: the step takes the volume away again.
        table->removePath(*share.mountAtPath);
        return SecureProcessResult{1, "session setup failed: NT_STATUS_LOGON_FAILURE", true, false};
    };
    EXPECT_THROW(service->mount(share, MountInteraction::automatic, {}), MountFailure);
    // Only the share being mounted is left out. The other volume, already in the table, stays
    // visible throughout.
    EXPECT_EQ(seen, std::vector<std::string>{*other.mountAtPath});

    seen.clear();
    command->handler = [&](const std::string&) {
        mountInTable(share);
        readTable();
        return SecureProcessResult{};
    };
    EXPECT_EQ(service->mount(share, {}).path, *share.mountAtPath);
    // The list is still without the new share although this attempt succeeds: the row was read
    // before the service had verified it.
    EXPECT_EQ(seen, std::vector<std::string>{*other.mountAtPath});
    // Verified and returned: every caller sees it now.
    EXPECT_EQ(service->currentMounts({}).size(), 2u);
}

// Folder preparation, which a connect runs before it mounts, detaches the dead volumes of this
// account that sit on the shares' folders, and touches no other folder.
TEST_F(SMBMountServiceLinuxDialectTest, PreparingFoldersDetachesOnlyTheDeadVolumesOnThem) {
    const Share media = mountAtShare("Media"), music = mountAtShare("Music");
    // Two dead volumes are reported, and only the one on the folder of music belongs to a
    // requested share. Exactly one clearing is expected, and none for the folder elsewhere.
    table->setDead({"/elsewhere/Dead", *music.mountAtPath});
    service->prepareDirectories({media, music}, {});
    EXPECT_EQ(command->calls, std::vector<std::string>{"clear " + *music.mountAtPath});
}

TEST_F(SMBMountServiceLinuxDialectTest, UnmountRunsTheFuseHelperAndReadsItsBusyAnswer) {
    const Share share = mountAtShare();
    mountInTable(share);
    const MountRecord record = service->currentMounts({}).at(0);
    runner->handler = [&](const RunnerCall& call, std::stop_token) {
        // The second argument is "-z" only for a forced unmount; otherwise the path stands there.
        // The handler thus lets the forced call succeed and answers the ordinary one as busy.
        if (call.arguments.at(1) == "-z") {
            table->removePath(call.arguments.back());
            return SecureProcessResult{};
        }
        return SecureProcessResult{
            1, "fusermount3: failed to unmount " + record.path + ": Device or resource busy", false,
            false};
    };
    try {
        service->unmount(record, false, {});
        ADD_FAILURE() << "unmounted";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::busy);
    }
    service->unmount(record, true, {});
    // Copied here so that the arguments of the first two unmounts can be checked after the third,
    // which must not run the helper.
    const std::vector<RunnerCall> calls = runner->calls();
    // Once gone, the volume is only cleared from the folder in case its process died.
    service->unmount(record, false, {});
    EXPECT_EQ(runner->calls().size(), 2u);
    // The single entry comes from the third unmount. The two before it found the volume mounted
    // and left removal to the helper.
    EXPECT_EQ(command->calls, std::vector<std::string>{"clear " + record.path});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].executable, "/usr/bin/fusermount3");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-u", record.path}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"-u", "-z", record.path}));
}

TEST_F(SMBMountServiceLinuxDialectTest,
       TheConnectionTestListsWithSmbclientAndTakesARefusalAsFinal) {
    const Share share = mountAtShare();
    runner->handler = [&](const RunnerCall& call, std::stop_token) {
        EXPECT_EQ(call.executable, "/usr/bin/smbclient");
        // The account is in the arguments but the password is not; it travels as the call's
        // secret. With -g the tool prints rows separated by bars, such as "Disk|media|".
        EXPECT_EQ(call.arguments, (std::vector<std::string>{"-L", "//nas", "-U", "alice", "-g"}));
        if (call.secret && call.secret->reveal() == "wrong")
            return SecureProcessResult{
                1,
                "Password for [WORKGROUP\\alice]:\r\nsession setup failed: NT_STATUS_LOGON_FAILURE",
                true, false};
        // The prompt stands in front of the rows and must not be read as one. The share "Media" is
        // found as "media", so letter case does not matter in this listing either.
        return SecureProcessResult{0, "Password for [WORKGROUP\\alice]:\r\nDisk|media|\r\n", true,
                                   false};
    };
    EXPECT_EQ(
        service->testConnection(share, std::nullopt, {}),
        (ConnectionTestResult{TestOutcome::connected, "Connected. The share is available.", {}}));
    // The entered password is used in place of the saved one. With smbutil a refused sign-in leads
    // to a native test mount; here the refusal is the answer, in the service's words and not the
    // tool's.
    EXPECT_EQ(
        service->testConnection(share, SecretString("wrong"), {}),
        (ConnectionTestResult{
            TestOutcome::failed, "The server did not accept this account and password.", {}}));
    EXPECT_TRUE(native->calls().empty());
}

}  // namespace
}  // namespace drivlet
