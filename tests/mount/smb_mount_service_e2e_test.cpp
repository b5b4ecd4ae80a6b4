// The mount service with its real pseudo-terminal runner and its real mount-table reader, against
// generated tools: a mount tool that asks for the password on its terminal with echo off and
// records a mount in a mount-table file, and an unmount tool that removes it or refuses as busy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/smb_mount_service.hpp"
#include "support/generated_mount_tools.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

class SMBMountServiceEndToEndTest : public ::testing::Test,
                                    protected testing::GeneratedMountTools {};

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
    } catch (const MountFailure& error) {
        // A failure of this system's tools carries its reason whoever started the mount.
        EXPECT_EQ(error.reason(), ConnectionEventReason::unknown);
        EXPECT_EQ(error.description(), "Could not mount this share at " + mountPoint +
                                           ". The SMB mount command failed (127).");
    }
    EXPECT_EQ(
        system.testConnection(share, std::nullopt, {}),
        (ConnectionTestResult{
            ConnectionTestResult::Outcome::failed, "The connection check failed (127).", {}}));

    // A volume the absent unmount tool cannot remove stays, and says so.
    std::ofstream(mountTable, std::ios::app)
        << "200 27 0:77 / " << mountPoint
        << " rw - cifs //nas/Media rw,username=alice,uid=" << ::getuid() << "\n";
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
