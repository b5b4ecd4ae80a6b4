#pragma once
// What the release updater asks and tells the application during an update. Every call comes
// on the main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/update/update_error.hpp"

namespace drivlet::platform {

enum class CheckKind { automatic, userInitiated };

// The user's answer to the update dialog: "Install", "Skip This Version" or "Later".
enum class UpdateChoice { install, skip, dismiss };

// How far the update had come when the user chose.
enum class UpdateStage { notDownloaded, downloaded };

// A release the feed offers that is newer than the running bundle.
struct ReleaseOffer {
    std::string version;
    std::string currentVersion;
    std::int64_t length = 0;  // bytes of the archive
};

class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;

    // Asked before anything is downloaded: none to proceed, or the error that drops the update.
    virtual std::optional<UpdateError> mayProceedWithUpdate(const ReleaseOffer& offer,
                                                            CheckKind kind) = 0;
    // Asked once a verified update is staged: true to install it now and relaunch, false to
    // finish the installation when the application quits.
    virtual bool shouldRelaunchForUpdate() = 0;
    virtual void updateAborted(const UpdateError& error) = 0;
    virtual void updateCycleFinished(CheckKind kind, const std::optional<UpdateError>& error) = 0;
    virtual void userMadeChoice(UpdateChoice choice, const ReleaseOffer& offer,
                                UpdateStage stage) = 0;
};

}  // namespace drivlet::platform
