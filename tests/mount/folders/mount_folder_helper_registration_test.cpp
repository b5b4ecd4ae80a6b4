/*
 * Checks which running program may manage the mount folder helper, and how a change travels from
 * the controller through the system manager to the daemon service. The first tests judge paths and
 * bundle contents. The later ones give the manager a scripted service and replace its copy checks
 * with fixed answers, so no installed program is needed. A refusal based on the running copy must
 * come before the service is touched, while a failure of the service itself must reach the
 * controller's error and leave the manager usable for another try.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/manual_executor.hpp"
#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "mount/folders/mount_folder_helper_registration_error.hpp"
#include "mount/folders/system_mount_folder_helper_manager.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

TEST(InstalledCopyTest, OnlyTheExecutableOfTheInstalledBundleCounts) {
    EXPECT_EQ(bundlePathOfExecutable("/Applications/Drivlet.app/Contents/MacOS/Drivlet"),
              "/Applications/Drivlet.app");
    EXPECT_EQ(bundlePathOfExecutable("/opt/Drivlet.app/Contents/MacOS/Drivlet"),
              "/opt/Drivlet.app");
    // Inside the bundle but not under Contents/MacOS, so no bundle is derived from it.
    EXPECT_EQ(bundlePathOfExecutable("/Applications/Drivlet.app/Contents/Helpers/Tool"), "");
    EXPECT_EQ(bundlePathOfExecutable("/usr/bin/env"), "");

    EXPECT_FALSE(isInstalledSignedCopy());  // this test program runs from the build tree
    // Both the place and the program name must match: this path has the right name in another
    // folder, and the next has the right bundle but another executable.
    EXPECT_FALSE(isInstalledSignedCopy("/opt/Drivlet.app/Contents/MacOS/Drivlet"));
    EXPECT_FALSE(isInstalledSignedCopy("/Applications/Drivlet.app/Contents/MacOS/drivlet-cli"));
    // Asked only where there is no /Applications folder. On a machine that has one, a real
    // installed copy could make the answer true.
    if (::access("/Applications", F_OK) != 0) {
        EXPECT_FALSE(isInstalledSignedCopy("/Applications/Drivlet.app/Contents/MacOS/Drivlet"));
    }
}

// The running program's file as the system names it: the installed copy's, still in place or
// replaced by a new install while it ran (removed from its place, or from where the install set
// the old bundle aside), or any other. What the kernel really names is driven by the install
// script itself in scripts.InstalledAgainWhileItRuns.
TEST(InstalledCopyTest, ACopyInstalledAgainWhileItRanIsToldApartFromOtherCopies) {
    const std::string bundle = "/Applications/Drivlet.app";
    const std::string installed = bundle + "/Contents/MacOS/Drivlet";
    // One folder below /Applications, with the bundle keeping its own name. The rows further down
    // vary the depth, the bundle name and the parent folder one at a time.
    const std::string setAside =
        "/Applications/.Drivlet.app.x1Y2z3/Drivlet.app/Contents/MacOS/Drivlet";
    const struct {
        const char* name;
        // Holds the path, whether the file was removed, and whether it was root's alone. A copy
        // counts as replaced when it was removed, was root's alone, lay at the installed place or
        // exactly one folder aside from it, and a sound install is there now. For example,
        // /Applications/a/b/Drivlet.app is two folders down and gives other. The " (deleted)"
        // ending means nothing without the removed flag, as the last row shows.
        RunningProgramFile file;
        bool soundInstall;  // what is at the installed place now passes the installed-copy check
        RunningCopy copy;
    } cases[] = {
        {"the installed copy", {installed, false, true}, true, RunningCopy::installed},
        {"the installed copy, no longer sound",
         {installed, false, true},
         false,
         RunningCopy::other},
        {"removed in place, installed again",
         {installed + " (deleted)", true, true},
         true,
         RunningCopy::replacedSinceStart},
        {"set aside and removed, installed again",
         {setAside + " (deleted)", true, true},
         true,
         RunningCopy::replacedSinceStart},
        {"set aside and removed, nothing installed since",
         {setAside + " (deleted)", true, true},
         false,
         RunningCopy::other},
        {"removed, but it was not root's alone",
         {setAside + " (deleted)", true, false},
         true,
         RunningCopy::other},
        {"set aside deeper down",
         {"/Applications/a/b/Drivlet.app/Contents/MacOS/Drivlet (deleted)", true, true},
         true,
         RunningCopy::other},
        {"set aside under another name",
         {"/Applications/.x/Other.app/Contents/MacOS/Drivlet (deleted)", true, true},
         true,
         RunningCopy::other},
        {"set aside outside the installed bundle's folder",
         {"/opt/.x/Drivlet.app/Contents/MacOS/Drivlet (deleted)", true, true},
         true,
         RunningCopy::other},
        {"a build-tree copy",
         {"/home/u/build/Drivlet.app/Contents/MacOS/Drivlet", false, false},
         false,
         RunningCopy::other},
        {"a build-tree copy rebuilt",
         {"/home/u/build/Drivlet.app/Contents/MacOS/Drivlet (deleted)", true, true},
         true,
         RunningCopy::other},
        {"a file whose name ends so, not removed",
         {installed + " (deleted)", false, true},
         true,
         RunningCopy::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepts the exact installed path and nothing else. A caller that passed on the set-aside
        // path, or one still ending in " (deleted)", would get false and the replaced rows would
        // fail.
        const RunningCopy copy = runningCopyOf(c.file, bundle, [&](const std::string& path) {
            return c.soundInstall && path == installed;
        });
        EXPECT_EQ(copy, c.copy);
    }
    EXPECT_EQ(runningCopy(), RunningCopy::other);  // this test program runs from the build tree
}

TEST(InstalledCopyTest, PayloadNeedsAnExecutableDaemonAndItsPropertyList) {
    const testing::TemporaryFolder folder("drivlet-bundle-test");
    const std::string bundle = folder.path();
    const std::string daemon = bundle + "/Contents/Library/HelperTools/DrivletMountFolderHelper";
    const std::string plist =
        bundle + "/Contents/Library/LaunchDaemons/local.pondrix.Pondrix.MountFolderHelper.plist";
    // Rebuilds the whole tree, so each case has a single defect. Removing it first matters because
    // a case may have left a folder where a file belongs, and a file stream could not open that.
    const auto reset = [&] {
        std::filesystem::remove_all(bundle + "/Contents");
        std::filesystem::create_directories(bundle + "/Contents/Library/HelperTools");
        std::filesystem::create_directories(bundle + "/Contents/Library/LaunchDaemons");
        // The temporary stream closes at the end of the statement, so the file exists when its
        // mode is set. A newly written file is not executable by itself, hence the chmod that
        // follows.
        std::ofstream(daemon) << "#!/bin/sh\n";
        ::chmod(daemon.c_str(), 0755);
        std::ofstream(plist) << "<plist/>";
    };
    // The intact bundle must pass first; otherwise the damaged ones could fail for some unrelated
    // reason.
    reset();
    EXPECT_TRUE(hasHelperPayload(bundle));
    // The folder cases matter because a folder normally carries execute permission and also
    // exists, so a bare permission or existence test would accept it.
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
}

// What turning the helper on or off through the manager refuses with; empty when it does not.
std::string registrationRefusal(SystemMountFolderHelperManager& manager, bool enable) {
    ManualExecutor executor;
    std::string failure;
    // The coroutine receives pointers as parameters because the lambda object does not outlive
    // this statement. Those pointers lead to locals of this function, so the task has to finish
    // before it returns. Only a registration error is turned into text here.
    spawn(executor,
          [](SystemMountFolderHelperManager* manager, bool enable, std::string* out) -> Task<void> {
              try {
                  co_await manager->setEnabled(enable);
              } catch (const MountFolderHelperRegistrationError& error) {
                  *out = error.description();
              }
          }(&manager, enable, &failure));
    executor.runUntilIdle();
    return failure;
}

TEST(SystemMountFolderHelperManagerTest, ACopyOutsideApplicationsManagesNothing) {
    // Built without arguments, so the manager uses its own checks on this program, which runs from
    // the build tree.
    auto manager = std::make_shared<SystemMountFolderHelperManager>();
    EXPECT_EQ(manager->status(), MountFolderHelperState::unavailable);
    EXPECT_EQ(manager->statusMessage(),
              "Install Drivlet with sudo scripts/install and start the installed copy at "
              "/Applications/Drivlet.app to manage the helper.");
    EXPECT_EQ(registrationRefusal(*manager, true),
              "Start the installed copy at /Applications/Drivlet.app (sudo scripts/install) to "
              "enable the helper.");
}

// The daemon's service as systemd keeps it: the privileged step fails with the system's own
// words or changes the registration. It tells the test when it is destroyed.
class ScriptedDaemonService : public platform::DaemonServiceManaging {
  public:
    // The flag belongs to the test as well, so it can still be read after the service is gone.
    explicit ScriptedDaemonService(std::shared_ptr<bool> destroyed)
        : destroyed_(std::move(destroyed)) {}
    ~ScriptedDaemonService() override { *destroyed_ = true; }

    // Locked like the other accessors, so the status may be read while a change runs on another
    // thread.
    platform::DaemonServiceStatus status() const override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void registerService() override { change(platform::DaemonServiceStatus::enabled); }
    void unregisterService() override { change(platform::DaemonServiceStatus::notRegistered); }

    void setStatus(platform::DaemonServiceStatus status) {
        std::lock_guard lock(mutex_);
        current_ = status;
    }
    // The failure applies to later changes in both directions until it is cleared with an empty
    // optional.
    void failWith(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    // Counts attempts, including refused ones.
    int changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

  private:
    // The count goes up before the throw and the status changes after it. A refused attempt is
    // therefore counted but leaves the status as it was.
    void change(platform::DaemonServiceStatus after) {
        std::lock_guard lock(mutex_);
        ++changes_;
        if (failure_) throw Error(*failure_);
        current_ = after;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    platform::DaemonServiceStatus current_ = platform::DaemonServiceStatus::notRegistered;
    std::optional<std::string> failure_;
    int changes_ = 0;
    std::shared_ptr<bool> destroyed_;
};

// A copy installed again while it ran says so in Settings, and turning the helper on or off from
// it asks for a new start.
TEST(SystemMountFolderHelperManagerTest, ACopyInstalledAgainAsksForANewStart) {
    const auto service = std::make_shared<ScriptedDaemonService>(std::make_shared<bool>(false));
    // The second check answers false here, and the standing registration can still be read below.
    // For the copy that counts as other it answers true, and nothing can be read. The first check
    // is what decides.
    auto manager = std::make_shared<SystemMountFolderHelperManager>(
        service,
        InstalledCopyChecks{[] { return RunningCopy::replacedSinceStart; }, [] { return false; }});
    EXPECT_EQ(manager->status(), MountFolderHelperState::unavailable);
    EXPECT_EQ(manager->statusMessage(),
              "Drivlet was installed again since this copy started. Quit Drivlet and start it "
              "again to manage the helper.");
    // Asks to turn the helper off, since a replaced copy is refused in that direction too.
    EXPECT_EQ(registrationRefusal(*manager, false),
              "Drivlet was installed again since this copy started. Quit Drivlet and start it "
              "again to turn the helper on or off.");
    // The refusal came before the service was asked for anything.
    EXPECT_EQ(service->changes(), 0);
    // Whether the helper is on still reads from here; from any other copy it does not.
    using platform::DaemonServiceStatus;
    // Two questions with different answers: the standing registration follows the service, while
    // the status stays unavailable because this copy may not change it.
    for (const auto& [status, state] :
         {std::pair{DaemonServiceStatus::enabled, MountFolderHelperState::enabled},
          std::pair{DaemonServiceStatus::notRegistered, MountFolderHelperState::disabled},
          std::pair{DaemonServiceStatus::requiresApproval,
                    MountFolderHelperState::requiresApproval}}) {
        service->setStatus(status);
        EXPECT_EQ(manager->standingRegistration(), state);
        EXPECT_EQ(manager->status(), MountFolderHelperState::unavailable);
    }
    const SystemMountFolderHelperManager other(
        service, InstalledCopyChecks{[] { return RunningCopy::other; }, [] { return true; }});
    EXPECT_EQ(other.standingRegistration(), std::nullopt);
}

// The switch as the installed copy's user works it, from Settings (on, then off) and from the
// set-up sheet, with the privileged step failing and succeeding: each change settles, the
// controller shows what became of it, and the manager's service lives on for the next one.
TEST(SystemMountFolderHelperManagerTest, TheInstalledCopySwitchesTheHelperOnAndOff) {
    using platform::DaemonServiceStatus;
    // Kept long and with punctuation of its own to show that the service's words reach the
    // controller's error unchanged.
    const std::string refused =
        "The mount folder helper could not be registered (status 1: System has not been booted "
        "with systemd as init system (PID 1). Can't operate.)";
    // A refused row expects the state it started from and the failure as its error. For example,
    // "off, refused" starts enabled and must still show enabled. The set-up rows call setUp, so
    // their enable value matters only for working out the second change.
    const struct {
        const char* name;
        bool fromSetUpSheet;
        bool enable;
        DaemonServiceStatus before;
        std::optional<std::string> failure;
        MountFolderHelperState after;
        std::optional<std::string> error;
    } cases[] = {
        {"on, refused", false, true, DaemonServiceStatus::notRegistered, refused,
         MountFolderHelperState::disabled, refused},
        {"on", false, true, DaemonServiceStatus::notRegistered, std::nullopt,
         MountFolderHelperState::enabled, std::nullopt},
        {"off, refused", false, false, DaemonServiceStatus::enabled, refused,
         MountFolderHelperState::enabled, refused},
        {"off", false, false, DaemonServiceStatus::enabled, std::nullopt,
         MountFolderHelperState::disabled, std::nullopt},
        {"set up, refused", true, true, DaemonServiceStatus::notFound, refused,
         MountFolderHelperState::notFound, refused},
        {"set up", true, true, DaemonServiceStatus::notRegistered, std::nullopt,
         MountFolderHelperState::enabled, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the controller, so it is destroyed after it.
        ManualExecutor executor;
        const auto destroyed = std::make_shared<bool>(false);
        const auto service = std::make_shared<ScriptedDaemonService>(destroyed);
        service->setStatus(c.before);
        service->failWith(c.failure);
        // Watches how many owners the service has without becoming one.
        std::weak_ptr<ScriptedDaemonService> watched = service;
        const auto manager = std::make_shared<SystemMountFolderHelperManager>(
            service,
            InstalledCopyChecks{[] { return RunningCopy::installed; }, [] { return true; }});
        const auto controller = MountFolderHelperController::create(
            executor, manager, std::make_shared<platform::MemoryUserDefaults>());
        // An enabled helper's version is asked of the daemon (none listens here): the answer
        // comes back before the executor goes.
        const auto settle = [&] {
            if (*controller->state != MountFolderHelperState::enabled) return;
            ASSERT_TRUE(executor.runUntil(
                [&] {
                    return *controller->version != MountFolderHelperVersionState::notApplicable() &&
                           *controller->version != MountFolderHelperVersionState::notQueried();
                },
                10.0));
        };
        // The handle is kept to learn both when the change is done and whether an exception
        // escaped it.
        const TaskHandle change = spawn(
            executor, c.fromSetUpSheet ? controller->setUp() : controller->setEnabled(c.enable));
        ASSERT_TRUE(executor.runUntil([&] { return change.done(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
        // Holds for refused rows as well: the controller catches the failure and publishes it as
        // its error instead of letting the task fail.
        EXPECT_EQ(change.error(), nullptr);
        EXPECT_EQ(service->changes(), 1);
        EXPECT_EQ(*controller->state, c.after);
        EXPECT_EQ(*controller->error, c.error);
        EXPECT_FALSE(*controller->isChanging);
        // Nothing but the test and the manager holds the service once the change is over.
        EXPECT_FALSE(*destroyed);
        // The two owners are the local pointer and the manager. A third would mean that a finished
        // change still holds on to the service.
        EXPECT_EQ(watched.use_count(), 2);
        // The same manager works the switch again: a refused change is tried once more and
        // goes through, a change that went through is undone.
        service->failWith(std::nullopt);
        // Repeats a refused request or reverses one that worked. "Off, refused" gives false again,
        // while "off" gives true and switches the helper back on.
        const bool next = c.failure ? c.enable : !c.enable;
        const TaskHandle again = spawn(executor, controller->setEnabled(next));
        ASSERT_TRUE(executor.runUntil([&] { return again.done(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(service->changes(), 2);
        EXPECT_EQ(*controller->state,
                  next ? MountFolderHelperState::enabled : MountFolderHelperState::disabled);
        // A change that goes through must also clear the error left by the refused one.
        EXPECT_EQ(*controller->error, std::nullopt);
        EXPECT_FALSE(*destroyed);
    }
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
    // A status that cannot be interpreted becomes unavailable, not disabled, so the helper is not
    // presented as merely switched off.
    EXPECT_EQ(mountFolderHelperStateFor(DaemonServiceStatus::unknown),
              MountFolderHelperState::unavailable);
}

}  // namespace
}  // namespace drivlet
