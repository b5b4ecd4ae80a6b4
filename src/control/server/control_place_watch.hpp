#pragma once
// What tells the control server that its place may have changed, so that it looks at the place
// only then, never on a timer while nothing happens:
// - the control folder, for its socket's name leaving or being replaced, and for the folder
//   itself being moved or removed;
// - every folder above it, for that folder being moved or removed (a logout removes the runtime
//   folder with the control folder in it);
// - while the server waits to serve, also the names in the nearest folder above the control
//   folder that exists, for the control folder (or a folder above it) coming back, or a link or
//   file in its place going;
// - the mount table, since a file system mounted or unmounted over one of these folders (the
//   runtime folder a login mounts) changes what the path names without an event in any folder.
// Where something cannot be watched (no inotify, or its limits reached), follow() says so and
// the server looks again on a timer instead.

#include <string>
#include <vector>

#include "control/place/control_place.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

class ControlPlaceWatch {
  public:
    enum class Scope {
        serving,  // the socket in its folder, and the folders above it
        waiting,  // also the names in the nearest existing folder above the control folder
    };

    // Watches nothing yet.
    explicit ControlPlaceWatch(ControlPlace place);

    // Watches the place as `scope` needs, and stops watching folders that are no longer on the
    // way to it. False when something could not be watched: then not every change is told.
    bool follow(Scope scope);

    // Readable when a watched folder changed; -1 without inotify.
    int folderEvents() const { return inotify_.get(); }
    // Ready for POLLPRI when the mount table changed; -1 when it cannot be watched.
    int mountEvents() const { return mounts_.get(); }

    // Reads the folder events that are waiting; what they were does not matter, only that the
    // place is to be looked at again.
    void drain();

  private:
    const ControlPlace place_;
    platform::UniqueFd inotify_;
    platform::UniqueFd mounts_;
    std::vector<int> watches_;
};

}  // namespace drivlet
