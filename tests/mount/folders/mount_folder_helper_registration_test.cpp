#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/manual_executor.hpp"
#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_registration_error.hpp"
#include "mount/folders/system_mount_folder_helper_manager.hpp"

namespace drivlet {
namespace {

TEST(InstalledCopyTest, OnlyTheExecutableOfTheInstalledBundleCounts) {
    EXPECT_EQ(bundlePathOfExecutable("/Applications/Drivlet.app/Contents/MacOS/Drivlet"),
              "/Applications/Drivlet.app");
    EXPECT_EQ(bundlePathOfExecutable("/opt/Drivlet.app/Contents/MacOS/Drivlet"),
              "/opt/Drivlet.app");
    EXPECT_EQ(bundlePathOfExecutable("/Applications/Drivlet.app/Contents/Helpers/Tool"), "");
    EXPECT_EQ(bundlePathOfExecutable("/usr/bin/env"), "");

    EXPECT_FALSE(isInstalledSignedCopy());  // this test program runs from the build tree
    EXPECT_FALSE(isInstalledSignedCopy("/opt/Drivlet.app/Contents/MacOS/Drivlet"));
    EXPECT_FALSE(isInstalledSignedCopy("/Applications/Drivlet.app/Contents/MacOS/drivlet-cli"));
    if (::access("/Applications", F_OK) != 0) {
        EXPECT_FALSE(isInstalledSignedCopy("/Applications/Drivlet.app/Contents/MacOS/Drivlet"));
    }
}

TEST(InstalledCopyTest, PayloadNeedsAnExecutableDaemonAndItsPropertyList) {
    char pattern[] = "/tmp/drivlet-bundle-test-XXXXXX";
    const std::string bundle = ::mkdtemp(pattern);
    const std::string daemon = bundle + "/Contents/Library/HelperTools/DrivletMountFolderHelper";
    const std::string plist =
        bundle + "/Contents/Library/LaunchDaemons/local.pondrix.Pondrix.MountFolderHelper.plist";
    const auto reset = [&] {
        std::filesystem::remove_all(bundle + "/Contents");
        std::filesystem::create_directories(bundle + "/Contents/Library/HelperTools");
        std::filesystem::create_directories(bundle + "/Contents/Library/LaunchDaemons");
        std::ofstream(daemon) << "#!/bin/sh\n";
        ::chmod(daemon.c_str(), 0755);
        std::ofstream(plist) << "<plist/>";
    };
    reset();
    EXPECT_TRUE(hasHelperPayload(bundle));
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"no daemon", [&] { std::filesystem::remove(daemon); }},
        {"daemon is a folder",
         [&] {
             std::filesystem::remove(daemon);
             std::filesystem::create_directory(daemon);
         }},
        {"daemon not executable", [&] { ::chmod(daemon.c_str(), 0644); }},
        {"no property list", [&] { std::filesystem::remove(plist); }},
        {"property list is a folder",
         [&] {
             std::filesystem::remove(plist);
             std::filesystem::create_directory(plist);
         }},
    };
    for (const auto& c : cases) {
        reset();
        c.damage();
        EXPECT_FALSE(hasHelperPayload(bundle)) << c.name;
    }
    std::filesystem::remove_all(bundle);
}

TEST(SystemMountFolderHelperManagerTest, ACopyOutsideApplicationsManagesNothing) {
    ManualExecutor executor;
    auto manager = std::make_shared<SystemMountFolderHelperManager>();
    EXPECT_EQ(manager->status(), MountFolderHelperState::unavailable);
    EXPECT_EQ(manager->statusMessage(),
              "Install Drivlet with sudo scripts/install and start the installed copy at "
              "/Applications/Drivlet.app to manage the helper.");
    std::string failure;
    spawn(executor,
          [](std::shared_ptr<SystemMountFolderHelperManager> manager,
             std::string* out) -> Task<void> {
              try {
                  co_await manager->setEnabled(true);
              } catch (const MountFolderHelperRegistrationError& error) {
                  *out = error.description();
              }
          }(manager, &failure));
    executor.runUntilIdle();
    EXPECT_EQ(failure,
              "Start the installed copy at /Applications/Drivlet.app (sudo scripts/install) to "
              "enable the helper.");
}

TEST(SystemMountFolderHelperManagerTest, ServiceStatusesBecomeRegistrationStates) {
    using platform::DaemonServiceStatus;
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::notRegistered),
              MountFolderHelperState::disabled);
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::enabled),
              MountFolderHelperState::enabled);
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::requiresApproval),
              MountFolderHelperState::requiresApproval);
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::notFound),
              MountFolderHelperState::notFound);
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::unknown),
              MountFolderHelperState::unavailable);
}

}  // namespace
}  // namespace drivlet
