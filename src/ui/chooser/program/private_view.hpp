#pragma once
// The chooser's own view of the folders (volume_masks.hpp says why): a mount namespace of its own,
// private both ways, so that no mount or unmount of the system reaches it and none of its own
// reaches the system, and nothing the chooser holds there holds a mount of the system's. An
// account other than root makes it inside a user namespace of its own in which it is itself, so
// that what it owns reads as its own and what it creates is its own.

#include <memory>
#include <string>
#include <vector>

namespace drivlet::chooser {

// Enters the namespace; false (nothing changed, or the process is left as it was as far as it
// can tell) when it cannot be made. Only while this process has a single thread.
bool enterPrivateView();

// A volume kept out of the view, until it is let back in.
class VolumeMask {
  public:
    // Takes the volume at `mountPoint` out of the view without asking the volume anything, so
    // that the folder it is mounted on shows instead; none when it cannot be done at once.
    //
    // Root takes this view's copy of the mount off (keeping a copy to put back), which touches
    // nothing of the volume. Any other account may not take a mount of the system's off in a
    // view of its own (the kernel keeps what lies under it hidden), and covers the volume with an
    // empty folder instead: that waits for any request already waiting in the volume's top
    // folder (as a program's look into a share whose server stopped answering), so a short-lived
    // child makes the cover, and a cover not made within moments is given up on.
    static std::unique_ptr<VolumeMask> over(const std::string& mountPoint);
    // As `over`, for each of the volumes, in order (none for one that cannot be): an ordinary
    // account's covers are made all at once, and given up on within the same moments.
    static std::vector<std::unique_ptr<VolumeMask>> overEach(
        const std::vector<std::string>& mountPoints);
    ~VolumeMask();
    VolumeMask(const VolumeMask&) = delete;
    VolumeMask& operator=(const VolumeMask&) = delete;

    // Lets the volume back into the view.
    bool lift();

  private:
    // Root's: this view's copy of the mount taken off.
    static std::unique_ptr<VolumeMask> taken(const std::string& mountPoint);
    VolumeMask(std::string mountPoint, int copy)
        : mountPoint_(std::move(mountPoint)), copy_(copy) {}

    std::string mountPoint_;
    // Root's copy of the mount, to put back; -1 for a cover.
    int copy_;
    bool lifted_ = false;
};

}  // namespace drivlet::chooser
