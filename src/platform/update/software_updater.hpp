#pragma once
// The updater as the application's update controller drives it.

namespace drivlet::platform {

class SoftwareUpdater {
  public:
    virtual ~SoftwareUpdater() = default;

    // False while a check or an update is under way.
    virtual bool canCheckForUpdates() const = 0;
    // Starts a check on the user's behalf; the updater shows its progress and result itself.
    virtual void checkForUpdates() = 0;
};

}  // namespace drivlet::platform
