// The mount service with its real pseudo-terminal runner and its real mount-table reader, against
// generated tools: a mount tool that asks for the password on its terminal with echo off and
// records a mount in a mount-table file, and an unmount tool that removes it or refuses as busy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/native_smb_connector.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/network/scripted_net_fs.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

const std::string rightPassword = "correct horse";
const std::string wrongPassword = "battery staple";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SMBMountServiceEndToEndTest : public ::testing::Test {
  protected:
    SMBMountServiceEndToEndTest() {
        // Below the build tree; its parents may be shared folders, which the probe hides.
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/mount-e2e-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base = pattern;
        mountPoint = base + "/Media";
        mountTable = base + "/mountinfo";
        fs::create_directory(mountPoint);
        ::chmod(mountPoint.c_str(), 0700);
        fs::create_directory(base + "/tmp");
        std::ofstream(mountTable) << "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

        const std::string line = "200 27 0:77 / " + mountPoint +
                                 " rw,nosuid,nodev - cifs //nas/Media "
                                 "rw,vers=3.1.1,username=alice,uid=0";
        tool("mount_smbfs",
             "echo run >> " + base +
                 "/runs\n"
                 "[ \"$1\" = //alice@nas/Media ] && [ \"$2\" = " +
                 mountPoint +
                 " ] || "
                 "{ echo \"mount_smbfs: unexpected arguments $*\"; exit 64; }\n"
                 "stty -echo\n"
                 "printf 'Password for nas: '\n"
                 "IFS= read -r typed\n"
                 "stty echo\n"
                 "printf '\\n'\n"
                 "if [ \"$typed\" = '" +
                 rightPassword +
                 "' ]; then\n"
                 "  echo '" +
                 line + "' >> " + mountTable +
                 "\n"
                 "  exit 0\n"
                 "fi\n"
                 "echo 'mount_smbfs: server rejected the connection: Authentication error'\n"
                 "exit 77");
        tool(
            "diskutil",
            "[ \"$1\" = unmount ] || exit 64\n"
            "if [ \"$2\" = force ]; then target=\"$3\"; else target=\"$2\"; fi\n"
            "if [ -e " +
                base +
                "/busy ] && [ \"$2\" != force ]; then\n"
                "  echo \"Unmount of $target failed: at least one volume could not be unmounted\"\n"
                "  echo 'Unmount was dissented by PID 321 (Preview)'\n"
                "  exit 1\n"
                "fi\n"
                "/usr/bin/grep -vF \" $target \" " +
                mountTable + " > " + mountTable +
                ".new\n"
                "/usr/bin/mv " +
                mountTable + ".new " + mountTable +
                "\n"
                "echo \"Volume Media on disk4 unmounted\"");

        ToolPaths paths;
        paths.mountSmbfs = base + "/mount_smbfs";
        paths.diskutil = base + "/diskutil";
        tools.emplace(paths);

        share = Share(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false, mountPoint);
        credentials->save(SecretString(rightPassword), share.id);

        SMBMountService::Collaborators parts;
        parts.credentials = credentials;
        parts.table = std::make_shared<SystemMountTable>(mountTable);
        parts.runner = std::make_shared<SecureProcessRunner>();
        // The native layer refuses the sign-in (status 80, authentication).
        parts.native = std::make_shared<NativeSMBConnector>(netFS);
        parts.finderName = std::make_shared<service_doubles::RecordingFinderName>();
        parts.volumeNames = std::make_shared<service_doubles::FixedVolumeNames>();
        parts.folderPreparer = std::make_shared<service_doubles::RecordingPreparer>();
        parts.destinations = std::make_shared<MountDestinations>(
            std::string(volumesDirectory),
            std::make_shared<service_doubles::TestFolderProbe>(base));
        parts.temporaryDirectory = base + "/tmp";
        service = std::make_unique<SMBMountService>(std::move(parts));
    }

    ~SMBMountServiceEndToEndTest() override {
        service.reset();
        tools.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    void tool(const std::string& name, const std::string& body) const {
        const std::string path = base + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    int toolRuns() const {
        const std::string runs = readFile(base + "/runs");
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    std::vector<MountRecord> mountsInTable() const {
        return SystemMountTable(mountTable).smbMounts();
    }

    std::string base;
    std::string mountPoint;
    std::string mountTable;
    std::optional<ToolPaths::Replacement> tools;
    Share share;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::shared_ptr<platform::ScriptedNetFS> netFS =
        std::make_shared<platform::ScriptedNetFS>(platform::ScriptedNetFS::Script{80});
    std::unique_ptr<SMBMountService> service;
};

TEST_F(SMBMountServiceEndToEndTest, MountsAtThePromptFindsTheMountAgainAndUnmountsIt) {
    const MountRecord record = service->mount(share, {});
    EXPECT_EQ(record.server, "nas");
    EXPECT_EQ(record.shareName, "Media");
    EXPECT_EQ(record.username, "alice");
    EXPECT_EQ(record.path, mountPoint);
    ASSERT_EQ(mountsInTable(), std::vector<MountRecord>{record});
    EXPECT_EQ(service->currentMounts({}), std::vector<MountRecord>{record});
    EXPECT_EQ(toolRuns(), 1);
    EXPECT_TRUE(netFS->calls().empty());

    // Already mounted: the same record, without the password or another tool run.
    const int reads = credentials->reads();
    EXPECT_EQ(service->mount(share, MountInteraction::automatic, {}), record);
    EXPECT_EQ(credentials->reads(), reads);
    EXPECT_EQ(toolRuns(), 1);

    service->unmount(record, false, {});
    EXPECT_TRUE(mountsInTable().empty());
    // Gone already: nothing to do.
    service->unmount(record, false, {});
}

TEST_F(SMBMountServiceEndToEndTest, AWrongPasswordTriesTheNativeConnectorOnceThenFails) {
    credentials->save(SecretString(wrongPassword), share.id);
    try {
        service->mount(share, {});
        FAIL() << "the mount succeeded";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
        EXPECT_TRUE(failure.message().starts_with("Could not mount this share at " + mountPoint +
                                                  ". Native SMB connection: "))
            << failure.message();
        ASSERT_TRUE(failure.commandOutput().has_value());
        EXPECT_NE(failure.commandOutput()->find("Authentication error"), std::string::npos);
        EXPECT_EQ(failure.commandOutput()->find(wrongPassword), std::string::npos);
    }
    EXPECT_EQ(toolRuns(), 1);
    const auto calls = netFS->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "smb://nas/Media");
    EXPECT_EQ(calls[0].user, "alice");
    EXPECT_EQ(calls[0].password, SecretString(wrongPassword));
    EXPECT_EQ(calls[0].mountPath, mountPoint);
    EXPECT_TRUE(mountsInTable().empty());
}

TEST_F(SMBMountServiceEndToEndTest, ABusyVolumeStaysUntilForced) {
    const MountRecord record = service->mount(share, {});
    std::ofstream(base + "/busy") << "";
    try {
        service->unmount(record, false, {});
        FAIL() << "the unmount succeeded";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::busy);
        EXPECT_EQ(error.description(), "The share at " + mountPoint + " is in use.");
    }
    EXPECT_EQ(mountsInTable(), std::vector<MountRecord>{record});
    service->unmount(record, true, {});
    EXPECT_TRUE(mountsInTable().empty());
}

TEST_F(SMBMountServiceEndToEndTest, AbsentSystemToolsFailWithTheirOwnTexts) {
    // This system's SMB tools, each at a path where nothing is installed.
    tools.reset();
    ToolPaths absent;
    for (std::string* tool :
         {&absent.mountSmbfs, &absent.smbutil, &absent.diskutil, &absent.smbclient, &absent.rclone,
          &absent.fusermount3, &absent.umount})
        *tool = base + "/absent/" + fs::path(*tool).filename().string();
    tools.emplace(absent);

    // The service as the application builds it, with this system's mount table; only the folder
    // checks see the test folder's parents as the probe shows them.
    SMBMountService::Collaborators parts = SMBMountService::liveCollaborators(credentials);
    parts.destinations = std::make_shared<MountDestinations>(
        std::string(volumesDirectory), std::make_shared<service_doubles::TestFolderProbe>(base));
    SMBMountService system(std::move(parts));
    EXPECT_NO_THROW(system.currentMounts({}));
    try {
        system.mount(share, {});
        FAIL() << "the mount succeeded";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(), "Could not mount this share at " + mountPoint +
                                           ". The SMB mount command failed (127).");
    }
    EXPECT_EQ(
        system.testConnection(share, std::nullopt, {}),
        (ConnectionTestResult{
            ConnectionTestResult::Outcome::failed, "The connection check failed (127).", {}}));

    // A volume the absent unmount tool cannot remove stays, and says so.
    std::ofstream(mountTable, std::ios::app)
        << "200 27 0:77 / " << mountPoint << " rw - cifs //nas/Media rw,username=alice\n";
    const MountRecord record = mountsInTable().at(0);
    try {
        service->unmount(record, false, {});
        FAIL() << "the unmount succeeded";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(), "The volume remains mounted at " + mountPoint + ".");
    }
}

}  // namespace
}  // namespace drivlet
