// The mount service, share discovery and the open-files inspector against a real SMB server:
// the private smbd that with_smbd.sh runs in this process's own network and mount namespaces.
// Every mount is a real FUSE mount inside that mount namespace. The source also joins the plain
// mount tests, where it compiles to nothing.

#ifdef DRIVLET_SMB_LIVE

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/inspect/lsof_process_inspector.hpp"
#include "mount/inspect/smb_share_discovery.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/rclone_mount_command.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "support/private_smbd.hpp"
#include "support/smbd_log.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using LiveOutcome = ConnectionTestResult::Outcome;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the runs of the real runners it wraps.
class CountingTerminal : public SMBProcessRunning {
  public:
    using SMBProcessRunning::run;
    SecureProcessResult run(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::optional<SecretString>& secret, double timeout,
                            std::int64_t outputLimit, std::stop_token stop) override {
        ++runs;
        return real.run(executable, arguments, secret, timeout, outputLimit, std::move(stop));
    }
    SecureProcessRunner real;
    std::atomic<int> runs{0};
};

class CountingTools : public CommandDataRunning {
  public:
    CommandDataResult run(const CommandDataRequest& request, std::stop_token stop) override {
        ++runs;
        if (!request.arguments.empty() && request.arguments.front() == "mount") ++mounts;
        return real.run(request, std::move(stop));
    }
    CommandDataRunner real;
    std::atomic<int> runs{0};
    std::atomic<int> mounts{0};  // runs of "rclone mount"
};

class SMBLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();

        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/smb-live-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        fs::create_directory(base + "/scratch");
        ::chmod((base + "/scratch").c_str(), 0700);

        host = environment("DRIVLET_TEST_SMB_HOST");
        user = environment("DRIVLET_TEST_SMB_USER");
        password = environment("DRIVLET_TEST_SMB_PASSWORD");
        serverShare = environment("DRIVLET_TEST_SMB_SHARE_PATH");
        serverPublic = environment("DRIVLET_TEST_SMB_GUEST_SHARE_PATH");

        registered = share("share", user, ShareConnectAs::registeredUser);
        guest = share("public", "guest", ShareConnectAs::guest);
        credentials->save(SecretString(password), registered.id);

        auto parts = SMBMountService::liveCollaborators(credentials);
        parts.runner = terminal;
        parts.destinations = std::make_shared<MountDestinations>(
            std::string(volumesDirectory),
            std::make_shared<service_doubles::TestFolderProbe>(base));
        parts.temporaryDirectory = base + "/scratch";
        RcloneMountCommand::Parts command{
            .terminal = terminal,
            .tools = tools,
            .dialect = RcloneMountDialect::of(ToolPaths::current()),
            .unmount = UnmountDialect::live(),
            .signIn = ShareListingDialect::live(),
            // The service's own table: one verdict on each volume.
            .table = std::dynamic_pointer_cast<SystemMountTable>(parts.table),
        };
        parts.mountCommand = std::make_shared<RcloneMountCommand>(std::move(command));
        service = std::make_unique<SMBMountService>(std::move(parts));
    }

    void TearDown() override {
        if (base.empty()) return;
        // Nothing may stay mounted below the test folder.
        for (const auto& entry : SystemMountTable().entries()) {
            if (entry.path.starts_with(base + "/")) {
                ADD_FAILURE() << "left mounted: " << entry.path;
                const pid_t child = fork();
                if (child == 0) {
                    execl("/usr/bin/fusermount3", "fusermount3", "-u", "-z", entry.path.c_str(),
                          static_cast<char*>(nullptr));
                    _exit(127);
                }
                waitpid(child, nullptr, 0);
            }
        }
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    Share share(const std::string& shareName, const std::string& account, ShareConnectAs mode) {
        const std::string folder = base + "/" + shareName;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        return Share(Uuid::random(), shareName, host, shareName, account, shareName, false, folder,
                     std::nullopt, mode);
    }

    bool scratchIsEmpty() const { return fs::is_empty(base + "/scratch"); }

    std::vector<MountRecord> mountsAt(const std::string& path) {
        std::vector<MountRecord> found;
        for (const MountRecord& record : service->currentMounts({}))
            if (record.path == path) found.push_back(record);
        return found;
    }

    std::string base;
    std::string host, user, password, serverShare, serverPublic;
    Share registered;
    Share guest;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::shared_ptr<CountingTerminal> terminal = std::make_shared<CountingTerminal>();
    std::shared_ptr<CountingTools> tools = std::make_shared<CountingTools>();
    std::unique_ptr<SMBMountService> service;
};

TEST_F(SMBLiveTest, MountsAVerifiedShareThatReadsAndWritesAndMountsAgainWithoutATool) {
    const MountRecord record = service->mount(registered, {});
    EXPECT_EQ(record.server, host);
    EXPECT_EQ(record.shareName, "share");
    EXPECT_EQ(record.username, user);
    EXPECT_EQ(record.path, *registered.mountAtPath);
    EXPECT_EQ(mountsAt(record.path), std::vector<MountRecord>{record});
    // The configuration that held the password is gone with the mount call.
    EXPECT_TRUE(scratchIsEmpty());

    EXPECT_EQ(readFile(record.path + "/greeting.txt"), "hello from the server\n");
    std::ofstream(record.path + "/written.txt") << "from the client\n";
    EXPECT_EQ(readFile(serverShare + "/written.txt"), "from the client\n");

    const int terminalRuns = terminal->runs;
    const int toolRuns = tools->runs;
    EXPECT_EQ(service->mount(registered, {}), record);
    EXPECT_EQ(terminal->runs, terminalRuns);
    EXPECT_EQ(tools->runs, toolRuns);

    service->unmount(record, false, {});
    EXPECT_TRUE(mountsAt(record.path).empty());
    EXPECT_FALSE(fs::exists(record.path + "/greeting.txt"));
}

TEST_F(SMBLiveTest, AWrongPasswordIsAnAuthenticationFailureAndMountsNothing) {
    credentials->save(SecretString("not the password"), registered.id);
    // Whoever starts the mount reads words; the server's code stays with the failure for the
    // activity log.
    for (const MountInteraction interaction :
         {MountInteraction::automatic, MountInteraction::manual}) {
        try {
            service->mount(registered, interaction, {});
            ADD_FAILURE() << "mounted with a wrong password";
        } catch (const MountFailure& failure) {
            EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
            EXPECT_EQ(failure.message(),
                      "Could not mount this share at " + *registered.mountAtPath +
                          ". The server did not accept this account and password.");
            EXPECT_EQ(failure.commandOutput(), "session setup failed: NT_STATUS_LOGON_FAILURE");
        }
    }
    EXPECT_TRUE(mountsAt(*registered.mountAtPath).empty());
    EXPECT_TRUE(scratchIsEmpty());
    // rclone mounted beside each sign-in, and its volume went unread: rclone, which signs in
    // again and again on every read, never signed in, so the server refused two sign-ins.
    EXPECT_EQ(tools->mounts, 2);
    EXPECT_EQ(testing::settledRefusedSignIns(2), 2);
}

TEST_F(SMBLiveTest, AGuestShareMountsWithoutAPassword) {
    const MountRecord record = service->mount(guest, {});
    EXPECT_EQ(record.username, "guest");
    std::ofstream(record.path + "/guest.txt") << "guest was here\n";
    EXPECT_EQ(readFile(serverPublic + "/guest.txt"), "guest was here\n");
    service->unmount(record, false, {});
    EXPECT_TRUE(mountsAt(record.path).empty());

    // The registered share refuses guests at the tree connect.
    Share intruder = share("share", "guest", ShareConnectAs::guest);
    intruder.mountAtPath = base + "/intruder";
    fs::create_directory(*intruder.mountAtPath);
    ::chmod(intruder.mountAtPath->c_str(), 0700);
    EXPECT_THROW(service->mount(intruder, {}), Error);
    EXPECT_TRUE(mountsAt(*intruder.mountAtPath).empty());
}

TEST_F(SMBLiveTest, AnOpenFileMakesTheShareBusyUntilForced) {
    const MountRecord record = service->mount(registered, {});
    const int open = ::open((record.path + "/greeting.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);

    try {
        service->unmount(record, false, {});
        ADD_FAILURE() << "unmounted a busy share";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::busy);
        EXPECT_EQ(error.description(), "The share at " + record.path + " is in use.");
    }
    ASSERT_EQ(mountsAt(record.path), std::vector<MountRecord>{record});

    const BusyProcessReport report = LSOFProcessInspector().inspect(record, {});
    bool named = false;
    for (const BusyProcess& process : report.processes) {
        if (process.pid != ::getpid()) continue;
        named = std::find(process.paths.begin(), process.paths.end(),
                          record.path + "/greeting.txt") != process.paths.end();
    }
    EXPECT_TRUE(named) << "the inspector did not name this process";

    service->unmount(record, true, {});
    EXPECT_TRUE(mountsAt(record.path).empty());
    ::close(open);
}

// Kills the FUSE server that rclone left running in this namespace, the way a crash would.
void killVolumeServer() {
    pid_t server = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        // "PID (COMM) STATE ...": a zombie has died already.
        if (stat.find(" (rclone) ") != std::string::npos &&
            stat.find(" (rclone) Z") == std::string::npos)
            server = std::stoi(entry.path().filename().string());
    }
    ASSERT_NE(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    // Its threads close the device one after another; the last one leaves the volume dead.
    for (int tries = 0; tries < 100; ++tries) {
        std::error_code error;
        const auto threads =
            fs::directory_iterator("/proc/" + std::to_string(server) + "/task", error);
        if (error || std::distance(threads, fs::directory_iterator()) <= 1) {
            const std::string stat = readFile("/proc/" + std::to_string(server) + "/stat");
            if (stat.empty() || stat.find(" (rclone) Z") != std::string::npos) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool inKernelTable(const std::string& path) {
    for (const auto& row : platform::MountInfoReader().read())
        if (row.path == path) return true;
    return false;
}

TEST_F(SMBLiveTest, AFuseVolumeWhoseProcessDiedReadsAsGoneAndMountsAgain) {
    const MountRecord record = service->mount(registered, {});
    killVolumeServer();

    // The kernel keeps the dead volume; the mount table stops showing it once the volume has
    // been asked again (no read waits for that), and a mount clears it.
    EXPECT_TRUE(inKernelTable(record.path));
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!mountsAt(record.path).empty() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(mountsAt(record.path).empty());
    EXPECT_TRUE(inKernelTable(record.path));
    const MountRecord again = service->mount(registered, MountInteraction::automatic, {});
    EXPECT_EQ(again.path, record.path);
    EXPECT_EQ(readFile(again.path + "/greeting.txt"), "hello from the server\n");

    // Unmounting a volume that died meanwhile clears it too.
    killVolumeServer();
    service->unmount(again, false, {});
    EXPECT_TRUE(mountsAt(record.path).empty());
    EXPECT_FALSE(inKernelTable(record.path));
}

TEST_F(SMBLiveTest, AStoppedServerLeavesTheVolumeToUnmountAndRefusesNewMounts) {
    const MountRecord record = service->mount(registered, {});
    const pid_t smbd = std::stoi(environment("DRIVLET_TEST_SMBD_PID"));
    ASSERT_EQ(::kill(smbd, SIGTERM), 0);
    for (int tries = 0; tries < 200 && ::kill(smbd, 0) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The volume's process lives on, so the mount table still holds the share; unmount
    // removes it.
    EXPECT_EQ(mountsAt(record.path), std::vector<MountRecord>{record});
    service->unmount(record, false, {});
    EXPECT_TRUE(mountsAt(record.path).empty());

    try {
        service->mount(registered, MountInteraction::automatic, {});
        ADD_FAILURE() << "mounted without a server";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), ConnectionEventReason::serverUnavailable) << failure.message();
    }
    EXPECT_TRUE(mountsAt(record.path).empty());
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(SMBLiveTest, TheConnectionTestListsTheShareForTheRightAccountOnly) {
    struct Case {
        Share share;
        std::optional<SecretString> password;
        LiveOutcome outcome;
        std::string message;
    };
    Share missing = registered;
    missing.shareName = "nosuch";
    const std::vector<Case> cases = {
        {registered, std::nullopt, LiveOutcome::connected, "Connected. The share is available."},
        {registered, SecretString("wrong"), LiveOutcome::failed,
         "The server did not accept this account and password."},
        {guest, std::nullopt, LiveOutcome::connected, "Connected. The share is available."},
        {missing, std::nullopt, LiveOutcome::shareNotFound,
         "Authenticated, but the named share was not listed by the server."},
    };
    for (const Case& c : cases) {
        const ConnectionTestResult result = service->testConnection(c.share, c.password, {});
        EXPECT_EQ(result.outcome, c.outcome) << c.share.shareName << ": " << result.message;
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(result.recoveryPath);
    }
    EXPECT_TRUE(service->currentMounts({}).empty());
}

TEST_F(SMBLiveTest, ShareDiscoveryListsTheDiskSharesOnly) {
    SMBShareDiscovery discovery(credentials, terminal, ShareListingDialect::live());
    const ShareListingResult listed = discovery.listDiskShares(
        host, user, SecretString(password), std::nullopt, ShareConnectAs::registeredUser, {});
    EXPECT_EQ(listed.shares, (std::vector<std::string>{"share", "public"}));
    EXPECT_TRUE(listed.passwordWasSubmitted);

    const ShareListingResult asGuest =
        discovery.listDiskShares(host, "", std::nullopt, std::nullopt, ShareConnectAs::guest, {});
    EXPECT_EQ(asGuest.shares, (std::vector<std::string>{"share", "public"}));
    EXPECT_FALSE(asGuest.passwordWasSubmitted);

    EXPECT_THROW(discovery.listDiskShares(host, user, SecretString("wrong"), std::nullopt,
                                          ShareConnectAs::registeredUser, {}),
                 PondrixError);
}

}  // namespace
}  // namespace drivlet

#endif
