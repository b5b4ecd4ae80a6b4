#pragma once
// A folder of the test's own for shares' locations, which the location rules accept wherever the
// checkout lies. They refuse a location below a folder that others may write to or below a link,
// and the build tree may well lie below /tmp or /var/tmp: a folder made there is refused for
// what lies above it, not for anything the test looks at. This one is a tmpfs in a mount
// namespace of the test's own, owned by root with mode 0755, mounted on a folder straight below
// / that holds nothing the test needs (an empty one where there is one); the machine's own
// folder there stays as it is.

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/private_mounts.hpp"

namespace drivlet::testing {

class LocationFolder {
  public:
    LocationFolder() = default;
    LocationFolder(const LocationFolder&) = delete;
    LocationFolder& operator=(const LocationFolder&) = delete;
    ~LocationFolder() {
        if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }

    // Moves this process into a mount namespace of its own (once, before it starts threads) and
    // mounts the folder there, on a root-owned folder below /: an empty one where there is one,
    // else one that is none of the folders the test needs, nor above one (the build tree, the
    // temporary folder and `needed`). The reason it cannot (not root, no namespace, no such
    // folder), empty once it is mounted.
    std::string make(std::vector<std::filesystem::path> needed = {}) {
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (std::string reason = enterPrivateMountNamespace(); !reason.empty()) return reason;
            ownNamespace = true;
        }
        needed.push_back(DRIVLET_BINARY_DIR);
        needed.push_back(std::filesystem::temp_directory_path());
        const std::vector<std::string> places = {"/media", "/srv", "/mnt", "/opt"};
        std::vector<std::string> usable;
        for (const std::string& place : places) {
            struct stat status {};
            if (::lstat(place.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                hides(place, needed))
                continue;
            std::error_code error;
            if (std::filesystem::is_empty(place, error) && !error)
                usable.insert(usable.begin(), place);
            else
                usable.push_back(place);
        }
        if (usable.empty())
            return "no folder below / to mount a location folder at that hides nothing the test "
                   "needs";
        if (::mount("drivlet-location", usable.front().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0755,uid=0,gid=0") != 0)
            return "cannot mount a tmpfs at " + usable.front() + ": " + std::strerror(errno);
        path_ = usable.front();
        return {};
    }

    const std::string& path() const { return path_; }

  private:
    // Whether a mount at `place` would hide one of `needed` (as they are reached, links followed).
    static bool hides(const std::string& place, const std::vector<std::filesystem::path>& needed) {
        for (const std::filesystem::path& path : needed) {
            std::error_code error;
            const std::string real = std::filesystem::weakly_canonical(path, error).string();
            if (real == place || real.starts_with(place + "/")) return true;
        }
        return false;
    }

    std::string path_;
};

}  // namespace drivlet::testing
