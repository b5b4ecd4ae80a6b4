#pragma once
// The application's software-update framework: it reads a signed release feed over HTTPS, asks
// its delegate before downloading and before relaunching, shows its own dialogs through
// UpdatePrompts, verifies the archive's Ed25519 signature and length, unpacks it beside the
// bundle and swaps the bundles at relaunch or at quit. Whatever fails, the installed bundle is
// left as it was and every temporary file goes.
//
// Lives on the main thread; network and file work run on worker threads.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/json.hpp"
#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "platform/update/software_updater.hpp"
#include "platform/update/update_prompts.hpp"
#include "platform/update/updater_delegate.hpp"

namespace drivlet::platform {

class StagedUpdate;

// The entries of the bundle's information dictionary that configure the updater.
inline constexpr const char* kReleaseFeedURLKey = "DrivletReleaseFeedURL";
inline constexpr const char* kReleasePublicKeyKey = "DrivletReleasePublicKey";

struct ReleaseUpdaterSettings {
    std::string feedURL;
    std::string publicKey;  // 32 raw bytes
    std::string bundlePath;
    // Certificate authorities to trust instead of the system's: tests only.
    std::string caFile;
    double firstCheckDelaySeconds = 60;
    double checkIntervalSeconds = 24 * 60 * 60;
    double feedTimeoutSeconds = 60;
    double archiveTimeoutSeconds = 60 * 60;
    // Called on the main thread once the new bundle is in place and the application agreed to
    // relaunch; the host ends the process and starts the bundle again.
    std::function<void(const std::string& bundlePath)> relaunch;
};

// The settings named by the information dictionary: none unless both entries are text and the
// key is strict Base64 of 32 bytes.
std::optional<ReleaseUpdaterSettings> releaseUpdaterSettings(const json::Json& info,
                                                             std::string bundlePath);

class ReleaseUpdater final : public SoftwareUpdater,
                             public std::enable_shared_from_this<ReleaseUpdater> {
  public:
    // The delegate and the prompts outlive the updater.
    static std::shared_ptr<ReleaseUpdater> create(MainExecutor& executor,
                                                  ReleaseUpdaterSettings settings,
                                                  UpdaterDelegate& delegate,
                                                  UpdatePrompts& prompts);
    ~ReleaseUpdater() override;
    ReleaseUpdater(const ReleaseUpdater&) = delete;
    ReleaseUpdater& operator=(const ReleaseUpdater&) = delete;

    // Schedules the automatic checks: the first after firstCheckDelaySeconds, then one every
    // checkIntervalSeconds. Calling it again does nothing.
    void start();

    bool canCheckForUpdates() const override { return !running_; }
    void checkForUpdates() override { begin(CheckKind::userInitiated); }
    // What the schedule runs: no dialog unless a newer release is found.
    void checkInBackground() { begin(CheckKind::automatic); }

    // True while a verified update waits for the application to quit.
    bool hasPendingInstallation() const { return pending_ != nullptr; }
    // Called by the host as it quits: installs a waiting update. Returns whether one was
    // installed; a failed swap leaves the installed bundle as it was.
    bool installPendingAtQuit();

  private:
    ReleaseUpdater(MainExecutor& executor, ReleaseUpdaterSettings settings,
                   UpdaterDelegate& delegate, UpdatePrompts& prompts);

    void begin(CheckKind kind);
    void scheduleCheck(double seconds);
    static Task<void> cycle(std::weak_ptr<ReleaseUpdater> weak, CheckKind kind);
    static Task<void> runCycle(std::weak_ptr<ReleaseUpdater> weak, CheckKind kind);
    static Task<void> finishInstallation(std::weak_ptr<ReleaseUpdater> weak,
                                         std::shared_ptr<StagedUpdate> staged);

    MainExecutor& executor_;
    const ReleaseUpdaterSettings settings_;
    UpdaterDelegate& delegate_;
    UpdatePrompts& prompts_;
    bool started_ = false;
    bool running_ = false;
    bool relaunchRequested_ = false;
    TimerId timer_ = 0;
    TaskHandle task_;
    std::set<std::string> skippedVersions_;  // by this process's automatic checks
    std::shared_ptr<StagedUpdate> pending_;
};

}  // namespace drivlet::platform
