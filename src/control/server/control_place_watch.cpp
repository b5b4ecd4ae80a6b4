#include "control/server/control_place_watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {

namespace {

constexpr std::uint32_t kItself = IN_DELETE_SELF | IN_MOVE_SELF;
// A name in the control folder leaving or replaced (a new name needs no watch: the socket's
// name is taken while the server serves).
constexpr std::uint32_t kNameGone = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kNames = kNameGone | IN_CREATE;

}  // namespace

ControlPlaceWatch::ControlPlaceWatch(ControlPlace place)
    : place_(std::move(place)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      mounts_(::open(std::string(platform::MountInfoReader::defaultPath).c_str(),
                     O_RDONLY | O_CLOEXEC)) {}

bool ControlPlaceWatch::follow(Scope scope) {
    if (!inotify_.valid()) return false;
    bool complete = mounts_.valid();
    std::vector<int> kept;
    // Whether the folder at `path` could be watched; a folder that is missing, or not a folder
    // (a link or a file in its place), is not, and neither is one the user may not read, whose
    // removal goes unheard: only a watch the system has no room for makes the watch incomplete.
    const auto watch = [&](const std::string& path, std::uint32_t mask) {
        const int descriptor =
            ::inotify_add_watch(inotify_.get(), path.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (descriptor >= 0) {
            kept.push_back(descriptor);
            return true;
        }
        if (errno == ENOSPC || errno == ENOMEM) complete = false;
        return false;
    };
    watch(place_.folder, kItself | kNameGone);
    bool namesWatched = scope == Scope::serving;
    for (std::string path = place_.folder; path != "/" && path != ".";) {
        path = folderOf(path);
        if (watch(path, namesWatched ? kItself : kItself | kNames)) namesWatched = true;
    }
    // A watch whose folder is no longer on the way (it was moved elsewhere) goes; one whose
    // folder was removed has gone already, and removing it again does nothing.
    for (const int descriptor : watches_) {
        if (std::find(kept.begin(), kept.end(), descriptor) == kept.end())
            ::inotify_rm_watch(inotify_.get(), descriptor);
    }
    watches_ = std::move(kept);
    return complete;
}

void ControlPlaceWatch::drain() {
    if (!inotify_.valid()) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(inotify_.get(), buffer, sizeof buffer);
        if (count > 0) continue;
        if (count < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace drivlet
