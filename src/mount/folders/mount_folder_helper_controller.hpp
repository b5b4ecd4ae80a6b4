#pragma once
// The main-thread model of the mount-folder daemon's registration that the settings, the set-up
// sheet and the diagnostics read: the registration state, the last error, a busy flag, the
// daemon's version and whether the set-up guidance was dismissed (or is done: the helper was
// enabled once). Version queries are numbered: only the newest one's reply is applied, and only
// while the daemon is still enabled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/main_executor.hpp"
#include "base/published.hpp"
#include "base/task.hpp"
#include "mount/folders/mount_folder_helper_managing.hpp"
#include "platform/settings/user_defaults.hpp"

namespace drivlet {

inline constexpr const char* kMountFolderHelperGuidanceDismissedKey =
    "mountFolderHelperGuidanceDismissed";

class MountFolderHelperController
    : public std::enable_shared_from_this<MountFolderHelperController> {
  public:
    // Created and used on the main thread of `executor`, which outlives the controller's tasks.
    static std::shared_ptr<MountFolderHelperController> create(
        MainExecutor& executor, std::shared_ptr<MountFolderHelperManaging> manager,
        std::shared_ptr<platform::UserDefaults> defaults);

    Published<MountFolderHelperState> state;
    Published<std::optional<std::string>> error;
    Published<bool> isChanging;
    Published<MountFolderHelperVersionState> version;
    Published<bool> guidanceDismissed;

    MountFolderHelperManaging& manager() const { return *manager_; }
    platform::UserDefaults& defaults() const { return *defaults_; }

    // Re-reads the registration state and starts a version query; ignored while a change runs.
    void refresh();
    // Enables or disables the daemon; ignored while another change runs.
    Task<void> setEnabled(bool enabled);
    // The guided set-up: enable when needed, then open the approval page when it is pending.
    Task<void> setUp();
    bool showsGuidance() const;

  private:
    MountFolderHelperController(MainExecutor& executor,
                                std::shared_ptr<MountFolderHelperManaging> manager,
                                std::shared_ptr<platform::UserDefaults> defaults);

    void refreshHelperVersion();
    // Records, once the helper is seen enabled, that the set-up guidance has done its work.
    void rememberSetUp();
    static Task<void> queryVersion(std::weak_ptr<MountFolderHelperController> weak,
                                   std::shared_ptr<MountFolderHelperManaging> manager,
                                   std::int64_t generation);

    MainExecutor& executor_;
    std::shared_ptr<MountFolderHelperManaging> manager_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::int64_t versionQueryGeneration_ = 0;
};

// The version state for a probe reply.
MountFolderHelperVersionState applyHelperVersionReply(const MountFolderHelperVersionReply& reply);

}  // namespace drivlet
